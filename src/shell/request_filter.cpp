#include "shell/request_filter.h"

#include <cstring>
#include <memory>
#include <utility>

namespace pallacor::shell {

namespace {

// Every request of the page that is not for the client's own scheme is
// refused by WebKit itself, whatever the page's policy text allows (its
// connect-src names an http origin, which would reach a local port 80), and
// no child frame loads at all: the page with the command bridge is our own
// top-level page and nothing else. data:, blob: and about: name no server.
constexpr const char* kRequestFilterId = "own-scheme-only";
constexpr const char* kRequestFilterRules = R"json([
  {"trigger": {"url-filter": ".*"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^pallacor://localhost/"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^data:"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^blob:"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^about:"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": ".*", "load-context": ["child-frame"]}, "action": {"type": "block"}}
])json";

struct Pending {
  WebKitWebView* view;
  std::function<void(const std::string&)> done;
};

}  // namespace

void add_request_filter(WebKitWebView* view, const std::filesystem::path& store_folder,
                        std::function<void(const std::string& error)> done) {
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(store_folder.c_str());
  GBytes* rules = g_bytes_new_static(kRequestFilterRules, std::strlen(kRequestFilterRules));
  webkit_user_content_filter_store_save(
      store, kRequestFilterId, rules, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        WebKitUserContentFilter* filter =
            webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
        g_object_unref(source);
        if (!filter) {
          const std::string message = error ? error->message : "unknown error";
          if (error) g_error_free(error);
          pending->done(message);
          return;
        }
        webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(pending->view), filter);
        webkit_user_content_filter_unref(filter);
        pending->done({});
      },
      new Pending{view, std::move(done)});
  g_bytes_unref(rules);
}

}  // namespace pallacor::shell
