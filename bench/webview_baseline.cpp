// WebKitGTK alone, with the window's settings: a GTK window of the window's
// size holding one web view on an empty page (or, with --page <folder>, on
// the files of that folder served from the client's scheme, without the
// client's core and bridge). What this program costs at rest is what any
// window of ours costs before our code runs:
//   bash bench/window_idle.sh 60 build/bench/webview_baseline [options]
// Options add one piece of the window at a time, to lay its cost to it:
//   --page <folder>  our page instead of an empty one
//   --filter         the window's request filter (WebKit's content rules)
//   --app <id>       a GtkApplication of that id on the session bus
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "app_context/app_context.h"
#include "shell/request_filter.h"
#include "shell/web_process_environment.h"
#include "shell/web_view_tuning.h"

namespace {

constexpr const char* kReexecMarker = "PALLACOR_WEBVIEW_BASELINE_ENV_SET";
constexpr const char* kScheme = "pallacor";

std::filesystem::path g_page_folder;
bool g_with_filter = false;

const char* mime_type(const std::filesystem::path& file) {
  const auto ext = file.extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".woff2") return "font/woff2";
  return "application/octet-stream";
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const auto file = (g_page_folder / path.substr(1)).lexically_normal();
  std::ifstream in(file, std::ios::binary);
  if (!in || path.find("..") != std::string::npos) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  GInputStream* stream =
      g_memory_input_stream_new_from_data(body->data(), static_cast<gssize>(body->size()), [](gpointer) {});
  g_object_set_data_full(G_OBJECT(stream), "body", body, [](gpointer p) { delete static_cast<std::string*>(p); });
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body->size()), mime_type(file));
  g_object_unref(stream);
}

void build_window(GtkApplication* app) {
  const pallacor::app_context::WindowConfig w;
  GtkWidget* window = app ? gtk_application_window_new(app) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), w.decorations);
  gtk_window_set_resizable(GTK_WINDOW(window), w.resizable);
  if (!app) g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  const std::filesystem::path base = std::filesystem::path(g_get_user_cache_dir()) / "webview-baseline";
  WebKitWebContext* ctx = pallacor::shell::make_web_context(base / "data", base / "cache");
  if (!g_page_folder.empty()) {
    webkit_web_context_register_uri_scheme(ctx, kScheme, on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, nullptr));
  pallacor::shell::tune_web_view_settings(webkit_web_view_get_settings(view), /*automation=*/false);
  gtk_widget_set_size_request(GTK_WIDGET(view), w.width, w.height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  const char* start = g_page_folder.empty() ? "about:blank" : "pallacor://localhost/index.html";
  if (g_with_filter) {
    pallacor::shell::add_request_filter(view, base / "filters", [view, start](const std::string& error) {
      if (!error.empty()) {
        std::fprintf(stderr, "webview_baseline: request filter not built: %s\n", error.c_str());
        std::exit(1);
      }
      webkit_web_view_load_uri(view, start);
    });
  } else {
    webkit_web_view_load_uri(view, start);
  }
  gtk_widget_show_all(window);
}

}  // namespace

int main(int argc, char** argv) {
  // The environment is set as the client's launcher sets it: before WebKit
  // loads, so once, then this program starts again with it.
  if (std::getenv(kReexecMarker) == nullptr) {
    pallacor::shell::set_web_process_environment(/*automation=*/false);
    ::setenv(kReexecMarker, "1", 1);
    // By its own path, so that the process keeps its name.
    std::string self(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n > 0) {
      self.resize(static_cast<std::size_t>(n));
      ::execv(self.c_str(), argv);
    }
    std::fprintf(stderr, "webview_baseline: cannot start again: %s\n", std::strerror(errno));
    return 1;
  }
  std::string app_id;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--page" && i + 1 < argc) {
      g_page_folder = std::filesystem::absolute(argv[++i]);
    } else if (arg == "--filter") {
      g_with_filter = true;
    } else if (arg == "--app" && i + 1 < argc) {
      app_id = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--page <folder with index.html>] [--filter] [--app <id>]\n", argv[0]);
      return 2;
    }
  }
  if (app_id.empty()) {
    gtk_init(&argc, &argv);
    build_window(nullptr);
    gtk_main();
    return 0;
  }
  GtkApplication* app = gtk_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication* a, gpointer) { build_window(GTK_APPLICATION(a)); }),
                   nullptr);
  char* no_args[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, no_args);
  g_object_unref(app);
  return status;
}
