#include "commands/pending/pending_commands.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation as mismatched
// with its allocation; both come from asio's own frame allocator.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace pallacor::commands::pending {

boost::asio::awaitable<Expected<std::string>> check_update(CheckUpdateCall) {
  co_return unexpected(std::string("update.unavailable"));
}
boost::asio::awaitable<Expected<std::string>> install_update(InstallUpdateCall) {
  co_return unexpected(std::string("update.unavailable"));
}

}  // namespace pallacor::commands::pending
