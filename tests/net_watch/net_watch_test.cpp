// The network watcher: bursts, silent changes, and the real kernel's
// notifications in a network namespace of the test's own.
#include "net_watch/net_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "lib/log_capture.h"
#include "platform/net_watch/fake/fake_net_signals.h"
#include "util/random.h"

namespace pallacor::net_watch {
namespace {

using namespace std::chrono_literals;
using platform::net_watch::FakeChangeSignals;
using platform::net_watch::FakeUplinkProbe;

std::vector<std::string> net_lines(const log::LogCapture& capture) {
  std::vector<std::string> lines;
  for (const auto& r : capture.records())
    if (r.message.starts_with("[net]")) lines.push_back(r.message);
  return lines;
}

TEST(NetWatchLoop, ABurstIsOneEvaluationAndAnUnchangedAnswerStaysSilent) {
  log::LogCapture capture;
  FakeChangeSignals signals;
  FakeUplinkProbe probe;
  NetWatchState state(true);
  std::vector<std::chrono::milliseconds> pauses;
  // Three notifications queued before the watcher looks: one burst.
  probe.set(false);
  signals.signal();
  signals.signal();
  signals.signal();
  // Then a change that keeps the answer, then the uplink back.
  int evaluated_bursts = 0;
  const Pause pause = [&](std::chrono::milliseconds d) {
    pauses.push_back(d);
    ++evaluated_bursts;
    if (evaluated_bursts == 1) {
      signals.signal();  // arrives during the pause: part of the burst
    } else if (evaluated_bursts == 2) {
      // address renewal: same answer
    } else {
      probe.set(true);
    }
  };
  std::thread feeder([&] {
    // Queued after the first burst is drained and evaluated.
    while (probe.evaluations() < 1) std::this_thread::yield();
    signals.signal();
    while (probe.evaluations() < 2) std::this_thread::yield();
    signals.signal();
    while (probe.evaluations() < 3) std::this_thread::yield();
    signals.close();
  });
  net_watch_loop(signals, probe, state, pause);
  feeder.join();

  EXPECT_EQ(probe.evaluations(), 3);
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>(3, kBurstPause)));
  EXPECT_EQ(net_lines(capture), (std::vector<std::string>{"[net] uplink gone", "[net] uplink back"}));
  EXPECT_TRUE(state.uplink.load());
}

class UnreadableProbe final : public platform::net_watch::UplinkProbe {
 public:
  bool has_uplink() override { return true; }  // the rule for an unreadable list
};

TEST(NetWatchStart, WithoutOsEventsTheFirstAnswerStaysAndAWarningSaysWhy) {
  log::LogCapture capture;
  auto state = start_net_watch(unexpected("netlink socket: Permission denied"), std::make_shared<UnreadableProbe>(),
                               [](auto) {});
  EXPECT_TRUE(state->uplink.load());
  EXPECT_EQ(net_lines(capture),
            std::vector<std::string>{"[net] OS network events unavailable: netlink socket: Permission denied"});
}

// The real kernel: a namespace with a veth pair and a default route through
// it; taking the link down and up again must be seen as "gone" and "back".
class NetnsUplinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "pallacor-nw-" + std::to_string(util::random_u64().value_or(::getpid()) % 1'000'000'000);
    if (!run("ip netns add " + name_)) GTEST_SKIP() << "network namespaces cannot be made here (ip netns add failed)";
    made_ = true;
    ASSERT_TRUE(run("ip -n " + name_ + " link add veth0 type veth peer name veth1"));
    ASSERT_TRUE(run("ip -n " + name_ + " addr add 192.0.2.2/24 dev veth0"));
    ASSERT_TRUE(run("ip -n " + name_ + " link set veth1 up"));
    ASSERT_TRUE(run("ip -n " + name_ + " link set veth0 up"));
    ASSERT_TRUE(run("ip -n " + name_ + " route add default via 192.0.2.1 dev veth0"));
  }
  void TearDown() override {
    if (made_) run("ip netns delete " + name_);
  }
  static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

  std::string name_;
  bool made_ = false;
};

// The kernel's signals, until the test says stop and sends one more.
class StoppableSignals final : public platform::net_watch::ChangeSignals {
 public:
  explicit StoppableSignals(std::unique_ptr<platform::net_watch::ChangeSignals> inner) : inner_(std::move(inner)) {}
  bool wait() override { return inner_->wait() && !stop.load(); }
  void drain() override { inner_->drain(); }
  std::atomic<bool> stop{false};

 private:
  std::unique_ptr<platform::net_watch::ChangeSignals> inner_;
};

TEST_F(NetnsUplinkTest, LinkDownAndUpAreSeenAsUplinkGoneAndBack) {
  log::LogCapture capture;
  std::promise<std::shared_ptr<NetWatchState>> started;
  StoppableSignals* signals = nullptr;
  std::thread watcher([&] {
    // Only this thread enters the namespace: the socket and the route
    // tables it reads are the namespace's.
    const int fd = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      started.set_value(nullptr);
      return;
    }
    ::close(fd);
    auto source = platform::net_watch::system_change_signals();
    if (!source) {
      started.set_value(nullptr);
      return;
    }
    StoppableSignals stoppable(std::move(*source));
    signals = &stoppable;
    auto probe = platform::net_watch::system_uplink_probe();
    auto state = std::make_shared<NetWatchState>(probe->has_uplink());
    started.set_value(state);
    net_watch_loop(stoppable, *probe, *state, [](std::chrono::milliseconds) {});
  });
  auto state = started.get_future().get();
  if (!state) {
    watcher.join();
    GTEST_SKIP() << "cannot enter the test's network namespace or open its netlink socket";
  }
  EXPECT_TRUE(state->uplink.load()) << "veth0 up with a default route";

  // Kernel notifications arrive when they do: poll the flag, bounded.
  const auto wait_for = [&](bool want) {
    for (int i = 0; i < 500 && state->uplink.load() != want; ++i) std::this_thread::sleep_for(10ms);
    return state->uplink.load() == want;
  };
  EXPECT_TRUE(run("ip -n " + name_ + " link set veth0 down"));
  EXPECT_TRUE(wait_for(false));
  EXPECT_TRUE(run("ip -n " + name_ + " link set veth0 up"));
  EXPECT_TRUE(run("ip -n " + name_ + " route replace default via 192.0.2.1 dev veth0"));
  EXPECT_TRUE(wait_for(true));

  signals->stop = true;
  run("ip -n " + name_ + " link set veth1 down");  // one more notification ends the loop
  watcher.join();
  EXPECT_EQ(net_lines(capture), (std::vector<std::string>{"[net] uplink gone", "[net] uplink back"}));
}

}  // namespace
}  // namespace pallacor::net_watch
