#include "commands/tunnel_up.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation as mismatched
// with its allocation; both come from asio's own frame allocator.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace pallacor::commands {

boost::asio::awaitable<bool> tunnel_up(std::shared_ptr<vpn::SharedVpnManager> vpn) {
  if (!vpn) co_return false;
  auto guard = co_await vpn->mutex.lock();
  co_return vpn->value.state() == vpn::VpnState::Connected;
}

}  // namespace pallacor::commands
