// The headless shell turns SIGINT and SIGTERM into exit requests while its
// loop runs, and ends its signal watcher with the loop.
#include <gtest/gtest.h>

#include <csignal>

#include "app/headless_app.h"

namespace pallacor::app {
namespace {

TEST(HeadlessShell, ExitSignalEndsTheLoopWithCodeZeroAndTheWatcherWithIt) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    HeadlessShell shell("pallacor-headless-test", /*handle_signals=*/true);
    ShellHooks hooks;
    // The setup step runs once the signals are watched.
    hooks.setup = [signal](const std::shared_ptr<AppHandle>&) -> Expected<void> {
      ::raise(signal);
      return {};
    };
    int requests = 0;
    hooks.on_exit_requested = [&requests](const std::shared_ptr<AppHandle>&, ExitRequest& request) {
      ++requests;
      EXPECT_EQ(request.code().value_or(-1), 0);
    };
    // Returning at all shows the watcher was woken and joined.
    EXPECT_EQ(shell.run(hooks), 0);
    EXPECT_EQ(requests, 1);
  }
}

}  // namespace
}  // namespace pallacor::app
