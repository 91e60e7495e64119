// Linux: GIO hands the URL to the desktop's default handler for its scheme
// (or a file to the handler of its type). The URL travels as one argument,
// never through a shell, and the call returns once the handler is started,
// so it never holds the event loop or a runtime thread while a browser runs.
#include <gio/gio.h>

#include <string>

#include "platform/opener/url_opener.h"

namespace pallacor::platform::opener {

namespace {

class GioOpener final : public UrlOpener {
 public:
  Expected<void> open_url(std::string_view url) override {
    if (url.empty()) return unexpected("not a URL");
    std::string target(url);
    GError* error = nullptr;
    // A file goes as its file URI: the launcher takes URIs only.
    if (target.front() == '/') {
      gchar* uri = g_filename_to_uri(target.c_str(), nullptr, &error);
      if (uri == nullptr) {
        std::string message = error != nullptr ? error->message : "not a file path";
        if (error != nullptr) g_error_free(error);
        return unexpected(message);
      }
      target = uri;
      g_free(uri);
    }
    if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error)) {
      std::string message = error != nullptr ? error->message : "no handler";
      if (error != nullptr) g_error_free(error);
      return unexpected(message);
    }
    return {};
  }

  Expected<void> open_path(const std::filesystem::path& path) override {
    if (path.empty()) return unexpected("no file");
    // GIO builds the file URI (escaping included) from the path itself.
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    g_object_unref(file);
    if (uri == nullptr) return unexpected("not a file path");
    const std::string target(uri);
    g_free(uri);
    return open_url(target);
  }
};

}  // namespace

std::shared_ptr<UrlOpener> system_url_opener() {
  static const auto opener = std::make_shared<GioOpener>();
  return opener;
}

}  // namespace pallacor::platform::opener
