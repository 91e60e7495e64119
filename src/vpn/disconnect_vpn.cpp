#include "vpn/disconnect_vpn.h"

#include "flow/state_change.h"
#include "lib/log.h"

namespace pallacor::vpn {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::target("zelvo_gateway_lib::vpn"); }

void show_screen(lib::AppHandle& app, std::string screen, std::optional<std::optional<std::string>> error) {
  flow::StateChange change;
  change.screen = std::move(screen);
  change.error = std::move(error);
  flow::emit_state_change(app, change);
}

}  // namespace

boost::asio::awaitable<Expected<void>> disconnect_vpn(std::shared_ptr<lib::AppHandle> app,
                                                      std::shared_ptr<SharedVpnManager> shared) {
  logger()->info("[vpn] Disconnecting");
  show_screen(*app, "disconnecting", std::nullopt);
  Expected<void> done;
  {
    auto guard = co_await shared->mutex.lock();
    done = co_await shared->value.request_disconnect();
  }
  if (!done) {
    logger()->warn("[vpn] Disconnect failed: {}", done.error());
    show_screen(*app, "preflight", std::optional<std::string>(done.error()));
    co_return done;
  }
  // The wait for the service to report "disconnected" joins here with the
  // service connection; without one there is nothing to wait for.
  if (auto released = co_await release_lease(shared); !released) {
    logger()->warn("[vpn] release-lease after disconnect failed: {}", released.error());
  }
  show_screen(*app, "preflight", std::optional<std::string>());
  co_return Expected<void>{};
}

}  // namespace pallacor::vpn
