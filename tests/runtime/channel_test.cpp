#include "runtime/channel.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/sleep.h"
#include "runtime/task_handle.h"
#include "runtime_fixture.h"

namespace pallacor::runtime::testing {
namespace {

using ChannelTest = RuntimeTest;

// Three OS threads send through clones of one sender; the receiver gets every
// item, each producer's in its own order, and then the end of the stream.
TEST_F(ChannelTest, ItemsFromManyThreadsArriveInProducerOrderThenTheStreamEnds) {
  constexpr int kPerProducer = 200;
  auto [tx, rx] = channel<std::pair<int, int>>();
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p) {
    producers.emplace_back([p, tx = tx] {
      for (int i = 0; i < kPerProducer; ++i) EXPECT_TRUE(tx.send({p, i}));
    });
  }
  { auto last_original = std::move(tx); }
  auto received = run([&]() -> asio::awaitable<std::map<int, std::vector<int>>> {
    std::map<int, std::vector<int>> by_producer;
    while (auto item = co_await rx.receive()) by_producer[item->first].push_back(item->second);
    co_return by_producer;
  }());
  for (auto& t : producers) t.join();
  ASSERT_EQ(received.size(), 3u);
  for (auto& [producer, items] : received) {
    ASSERT_EQ(items.size(), static_cast<std::size_t>(kPerProducer)) << producer;
    for (int i = 0; i < kPerProducer; ++i) EXPECT_EQ(items[i], i);
  }
}

TEST_F(ChannelTest, TheReceiverWaitsUntilTheLastSenderIsGone) {
  auto [tx, rx] = channel<int>();
  auto clone = tx;
  auto consumer = [&]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await rx.receive(), std::optional<int>(1));
    EXPECT_EQ(co_await rx.receive(), std::nullopt);
  };
  auto task = spawn(rt_.executor(), consumer());
  clone.send(1);
  { auto gone = std::move(tx); }
  run(settle());
  EXPECT_FALSE(task.is_finished());
  { auto gone = std::move(clone); }
  EXPECT_EQ(run(task.join()), TaskOutcome::completed);
  EXPECT_EQ(rx.try_receive().error(), TryReceiveError::closed);
}

// The item wakes the receive, but the other branch of the race finishes
// before the woken receive runs (the send is queued ahead of that branch's
// completion): the receive is cancelled after waking and must leave the item
// queued rather than hand it to a result that is thrown away.
TEST_F(ChannelTest, AReceiveThatLosesARaceLeavesItsItemQueued) {
  auto [tx, rx] = channel<int>();
  run([&]() -> asio::awaitable<void> {
    auto send_soon_and_win = [&]() -> asio::awaitable<void> {
      asio::post(co_await asio::this_coro::executor, [&] { tx.send(1); });
    };
    auto woken_loser = co_await (rx.receive() || send_soon_and_win());
    EXPECT_EQ(woken_loser.index(), 1u);
    EXPECT_EQ(rx.try_receive().value_or(-1), 1);

    auto timed_out = co_await (rx.receive() || sleep(1ms));
    EXPECT_EQ(timed_out.index(), 1u);
    tx.send(2);
    EXPECT_EQ(co_await rx.receive(), std::optional<int>(2));
  }());
}

TEST_F(ChannelTest, ADroppedReceiverRefusesSendsAndFreesQueuedItems) {
  auto [tx, rx] = channel<std::shared_ptr<int>>();
  auto queued = std::make_shared<int>(1);
  EXPECT_EQ(rx.try_receive().error(), TryReceiveError::empty);
  EXPECT_TRUE(tx.send(queued));
  { auto gone = std::move(rx); }
  EXPECT_EQ(queued.use_count(), 1);
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(queued));
  EXPECT_EQ(queued.use_count(), 1);
}

// A bounded channel counts items, or weighs them when given a weight
// function: a full one refuses the item that would take it past its
// capacity, and room comes back as items are read.
TEST_F(ChannelTest, ABoundedChannelRefusesWhatWouldTakeItPastItsCapacity) {
  auto [counted_tx, counted_rx] = channel<int>(2);
  EXPECT_EQ(counted_tx.try_send(1), SendOutcome::sent);
  EXPECT_EQ(counted_tx.try_send(2), SendOutcome::sent);
  EXPECT_EQ(counted_tx.try_send(3), SendOutcome::full);
  EXPECT_EQ(counted_tx.queued_weight(), 2u);

  auto [tx, rx] = channel<std::string>(10, [](const std::string& s) { return s.size(); });
  EXPECT_EQ(tx.try_send("123456"), SendOutcome::sent);
  EXPECT_EQ(tx.try_send("12345"), SendOutcome::full);
  EXPECT_EQ(tx.try_send("1234"), SendOutcome::sent);
  EXPECT_EQ(tx.queued_weight(), 10u);
  EXPECT_EQ(rx.try_receive().value_or(""), "123456");
  EXPECT_EQ(tx.queued_weight(), 4u);
  EXPECT_EQ(tx.try_send("12345"), SendOutcome::sent);
  EXPECT_TRUE(rx.has_senders());
  { auto gone = std::move(tx); }
  EXPECT_FALSE(rx.has_senders());
  EXPECT_EQ(rx.try_receive().value_or(""), "1234") << "what was queued is still read";
}

}  // namespace
}  // namespace pallacor::runtime::testing
