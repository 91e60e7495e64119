#include "shell/web_view_tuning.h"

namespace pallacor::shell {

namespace {

// The page is one small local application, not the web: the cache model
// keeps no caches for pages that will not be visited again (WebKit's default
// is sized for browsing); a memory limit has the web and network processes
// give back what they cached once they grow (the page needs a few tens of
// MB), checked once a minute; and nothing the page draws needs GL, which
// costs the web process tens of MB (software GL under Xvfb, a driver
// elsewhere); with the DMA-BUF renderer turned off before the window starts
// (shell/web_process_environment.h) the client leaves GL unloaded too.
// Measured with bench/window_idle.sh.
constexpr unsigned kWebProcessMemoryLimitMb = 100;
constexpr double kMemoryPollIntervalSeconds = 60.0;

// WebKit opens some connections on the page's behalf before any request is
// filtered: a link the page clicks open in a new window has the network
// process connect to the link's host and port, though the window is refused
// and no request is sent. The page needs no network at all (its files come
// from the client's own scheme, which WebKit serves without a socket), so all
// of the web view's networking goes through a proxy on a privileged loopback
// port that nothing serves: such a connection reaches no host, and no local
// service either.
constexpr const char* kUnreachableProxy = "http://127.0.0.1:1";

}  // namespace

WebKitWebContext* make_web_context(const std::filesystem::path& data, const std::filesystem::path& cache) {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollIntervalSeconds);
  // Before the data manager exists: it applies to the network processes
  // data managers start.
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  auto* ctx = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager,
                                              "memory-pressure-settings", pressure, nullptr));
  g_object_unref(data_manager);
  webkit_memory_pressure_settings_free(pressure);
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(kUnreachableProxy, nullptr);
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(ctx),
                                                         WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
  return ctx;
}

void tune_web_view_settings(WebKitSettings* settings, bool automation) {
  // A small local page needs no GPU compositing, which costs tens of MB in
  // the web process. Under WebDriver the renderer keeps WebKit's defaults:
  // its screenshot waits for a composited frame that never comes without.
  if (!automation)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
}

}  // namespace pallacor::shell
