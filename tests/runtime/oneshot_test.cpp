/*
 * Checks a channel that carries one value: how a receive ends when the value arrives, when the
 * sender is dropped or when the receive itself is cancelled. The receiving side runs as a
 * coroutine on the fixture's runtime, while the sender is used from an OS thread, the test thread
 * or the same coroutine. The last test needs no coroutine, as it uses only calls that return at
 * once.
 */
#include "runtime/oneshot.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

#include "runtime/sleep.h"
#include "runtime/task_handle.h"
#include "runtime_fixture.h"

namespace pallacor::runtime::testing {
namespace {

using OneshotTest = RuntimeTest;

TEST_F(OneshotTest, AValueSentFromAnOsThreadWakesTheWaitingReceiver) {
  auto [tx, rx] = oneshot<std::unique_ptr<int>>();
  std::thread sender;
  auto got = run([&]() -> asio::awaitable<std::optional<std::unique_ptr<int>>> {
    // The thread starts before the receive does, so the value may be sent before or during the
    // wait; both orders must deliver it.
    sender = std::thread([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send(std::make_unique<int>(9))); });
    co_return co_await rx.receive();
  }());
  sender.join();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, 9);
  EXPECT_EQ(rx.try_receive().error(), TryReceiveError::closed);  // taken
}

TEST_F(OneshotTest, DroppingTheSenderWakesTheReceiverWithClosed) {
  auto [tx, rx] = oneshot<int>();
  auto waiting = [&]() -> asio::awaitable<void> {
    auto r = co_await rx.receive();
    EXPECT_FALSE(r.has_value());
  };
  auto task = spawn(rt_.executor(), waiting());
  // Brings the task to its receive first, so that the drop below has to wake a suspended receiver.
  run(settle());
  EXPECT_FALSE(task.is_finished());
  { auto dropped = std::move(tx); }
  EXPECT_EQ(run(task.join()), TaskOutcome::completed);
}

// A receive that loses a time-out race must leave the later value in place.
TEST_F(OneshotTest, ACancelledReceiveDoesNotLoseTheValue) {
  auto [tx, rx] = oneshot<int>();
  auto value = run([&]() -> asio::awaitable<std::optional<int>> {
    auto r = co_await (rx.receive() || sleep(1ms));
    EXPECT_EQ(r.index(), 1u);
    tx.send(5);
    co_return co_await rx.receive();
  }());
  EXPECT_EQ(value, 5);
}

TEST_F(OneshotTest, TryReceiveTellsEmptyFromClosedAndSendSeesAGoneReceiver) {
  {
    auto [tx, rx] = oneshot<int>();
    EXPECT_EQ(rx.try_receive().error(), TryReceiveError::empty);
    EXPECT_FALSE(tx.is_closed());
    EXPECT_TRUE(tx.send(3));
    EXPECT_FALSE(tx.send(4));  // spent
    EXPECT_EQ(rx.try_receive().value(), 3);
    // Closed although tx still exists: its one value has been taken, so none can follow.
    EXPECT_EQ(rx.try_receive().error(), TryReceiveError::closed);
  }
  {
    auto [tx, rx] = oneshot<std::shared_ptr<int>>();
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    auto value = std::make_shared<int>(1);
    EXPECT_FALSE(tx.send(value));
    EXPECT_EQ(value.use_count(), 1);  // not kept by the dead channel
  }
}

}  // namespace
}  // namespace pallacor::runtime::testing
