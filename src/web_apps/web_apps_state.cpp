#include "web_apps/web_apps_state.h"

#include <mutex>
#include <optional>

#include "lib/log.h"

namespace pallacor::web_apps {

namespace {
std::mutex g_mutex;
std::optional<WebAppsConfig> g_slot;
}  // namespace

void set_web_apps(WebAppsConfig config) {
  // Logged before the lock is taken: readers of the slot never wait on a sink.
  log::target("zelvo_gateway_lib::web_apps")
      ->info("[web-apps] {} web app(s), split DNS: {} name(s)", config.apps.size(), config.split_domains.size());
  std::lock_guard lock(g_mutex);
  g_slot = std::move(config);
}

void clear_web_apps() {
  std::lock_guard lock(g_mutex);
  g_slot.reset();
}

WebAppsConfig web_apps_snapshot() {
  std::lock_guard lock(g_mutex);
  return g_slot.value_or(WebAppsConfig{});
}

}  // namespace pallacor::web_apps
