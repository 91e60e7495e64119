/*
 * Keeps the current config in one optional behind a mutex. The list, find and split-DNS readers
 * all start from web_apps_snapshot and work on their own copy after the lock is released. Two
 * calls in a row can therefore see different configs if a set or clear falls between them.
 */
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
  // The copy is built before the guard unlocks.
  return g_slot.value_or(WebAppsConfig{});
}

std::vector<WebAppItem> list_web_apps() {
  std::vector<WebAppItem> items;
  // The loop keeps the temporary snapshot alive until it ends, and moving the strings out empties
  // only that copy.
  for (auto& app : web_apps_snapshot().apps) items.push_back({app.id, std::move(app.name), std::move(app.host)});
  return items;
}

std::optional<std::string> find_web_app(std::uint32_t id) {
  for (auto& app : web_apps_snapshot().apps) {
    if (app.id == id) return std::move(app.url);
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::vector<std::string>>> split_dns_config() {
  auto config = web_apps_snapshot();
  // set_web_apps stores what it is given unchecked, so both halves are tested here.
  if (config.dns.empty() || config.split_domains.empty()) return std::nullopt;
  return std::pair{std::move(config.dns), std::move(config.split_domains)};
}

}  // namespace pallacor::web_apps
