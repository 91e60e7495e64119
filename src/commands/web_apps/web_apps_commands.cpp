#include "commands/web_apps/web_apps_commands.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation as mismatched
// with its allocation; both come from asio's own frame allocator.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "commands/tunnel_up.h"
#include "lib/coded_error.h"
#include "lib/log.h"
#include "runtime/spawn_blocking.h"
#include "util/json.h"
#include "util/trim.h"
#include "web_apps/web_apps_state.h"

namespace pallacor::commands::web_apps {
namespace asio = boost::asio;

namespace {

auto logger() { return log::target("zelvo_gateway_lib::web_apps"); }

}  // namespace

asio::awaitable<Expected<std::string>> web_apps_list(WebAppsCall call) {
  util::JsonRecord items = util::JsonRecord::array();
  if (co_await tunnel_up(call.vpn)) {
    for (auto& app : pallacor::web_apps::list_web_apps()) {
      util::JsonRecord o = util::JsonRecord::object();
      o["id"] = app.id;
      o["name"] = std::move(app.name);
      o["host"] = std::move(app.host);
      items.push_back(std::move(o));
    }
  }
  co_return util::to_text(items);
}

asio::awaitable<Expected<std::string>> web_app_open(WebAppsCall call, std::uint32_t id) {
  if (!co_await tunnel_up(call.vpn)) co_return unexpected("web_apps.not_connected");
  auto url = pallacor::web_apps::find_web_app(id);
  if (!url) co_return unexpected("web_apps.unknown");
  // Only the id: the name and url name the company's internal services.
  logger()->info("[web-apps] opening web app {}", id);
  if (!call.opener) co_return unexpected("web_apps.open_failed");
  // Starting the browser starts a process: on the blocking pool.
  auto open = [opener = call.opener, target = *url] { return opener->open_url(target); };
  auto started = co_await runtime::spawn_blocking(std::move(open));
  Expected<void> opened = started ? *started : Expected<void>(unexpected(started.error()));
  if (!opened) {
    const auto detail = util::trim_white_space(opened.error());
    if (detail.empty()) co_return unexpected("web_apps.open_failed");
    co_return unexpected(lib::coded_error("web_apps.open_failed", detail));
  }
  co_return std::string("null");
}

}  // namespace pallacor::commands::web_apps
