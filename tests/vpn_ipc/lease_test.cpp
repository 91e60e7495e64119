#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client_fixture.h"
#include "lib/log_capture.h"

namespace pallacor::vpn_ipc {
namespace {

using namespace std::chrono_literals;
using peers::CommandScript;

std::vector<std::string> lease_ids_of(const std::vector<nlohmann::json>& beats) {
  std::vector<std::string> ids;
  for (const auto& b : beats) ids.push_back(b.value("lease_id", ""));
  return ids;
}

TEST_F(VpnIpcClientTest, FirstHeartbeatComesOnePeriodAfterHello) {
  constexpr auto kPeriod = 150ms;
  auto client = make_client(5s, kPeriod);
  connect(client);
  const auto before_hello = std::chrono::steady_clock::now();
  auto hello = run(client.send_hello());
  ASSERT_TRUE(hello) << hello.error();
  EXPECT_EQ(*hello, (HelloReply{"lease-1", false}));
  EXPECT_EQ(run(client.current_lease_id()), "lease-1");
  EXPECT_TRUE(run(client.heartbeat_alive()));

  ASSERT_TRUE(service_.wait_for_commands("heartbeat", 1));
  // Timers never fire early: a beat sent at once would arrive before this.
  EXPECT_GE(std::chrono::steady_clock::now() - before_hello, kPeriod);
  ASSERT_TRUE(service_.wait_for_commands("heartbeat", 2));
  EXPECT_EQ(lease_ids_of(service_.received_commands("heartbeat")).at(1), "lease-1");
}

TEST_F(VpnIpcClientTest, UnansweredHeartbeatIsCaughtUpAtOnce) {
  // The first beat waits five periods for a reply that never comes; the
  // ticks that fell due meanwhile fire back to back once it times out,
  // instead of one period apart.
  constexpr auto kPeriod = 100ms;
  auto client = make_client(5 * kPeriod, kPeriod);
  connect(client);
  service_.script("heartbeat", CommandScript().no_answer().only(1));
  log::LogCapture capture;
  ASSERT_TRUE(run(client.send_hello()));
  const std::string warning = R"([vpn-ipc] heartbeat failed: "Service reply timeout")";
  while (!capture.contains(warning)) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(service_.wait_for_commands("heartbeat", 5, 2 * kPeriod));
}

TEST_F(VpnIpcClientTest, SecondHelloLeavesOneHeartbeatWithTheNewLease) {
  auto client = make_client(5s, 40ms);
  connect(client);
  ASSERT_TRUE(run(client.send_hello()));
  ASSERT_TRUE(run(client.send_hello()));
  // A round trip after the second hello: the double records lines in order,
  // so every beat the first task wrote before it was stopped is counted now.
  ASSERT_TRUE(run(client.send_request("get-status")).ok);
  const std::size_t before = service_.received_commands("heartbeat").size();
  ASSERT_TRUE(service_.wait_for_commands("heartbeat", before + 3));
  auto ids = lease_ids_of(service_.received_commands("heartbeat"));
  ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(before));
  for (const auto& id : ids) EXPECT_EQ(id, "lease-2");
}

TEST_F(VpnIpcClientTest, FailedHelloKeepsTheEarlierLease) {
  auto client = make_client();
  connect(client);
  ASSERT_TRUE(run(client.send_hello()));
  struct Case {
    const char* name;
    CommandScript script;
    std::string error_start;
  };
  const Case cases[] = {
      {"refused by an older service", CommandScript().refuse("unknown command"), "unknown command"},
      {"refused without a reason", CommandScript().refuse(), "hello failed"},
      {"ok without data", CommandScript().with_data(nullptr), "hello reply missing data"},
      {"data without lease_id", CommandScript().with_data({{"stale_lease_found", false}}), "hello parse: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.script("hello", c.script);
    auto r = run(client.send_hello());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    EXPECT_EQ(run(client.current_lease_id()), "lease-1");
    EXPECT_TRUE(run(client.heartbeat_alive()));
  }
}

TEST_F(VpnIpcClientTest, ReleaseLease) {
  auto client = make_client(5s, 20ms);
  connect(client);
  // Without a lease nothing is sent.
  EXPECT_TRUE(run(client.release_lease()));
  EXPECT_TRUE(service_.received_lines().empty());

  // Refused by the service: the lease is still cleared and the beat stopped.
  ASSERT_TRUE(run(client.send_hello()));
  service_.script("release-lease", CommandScript().refuse("unknown lease"));
  auto refused = run(client.release_lease());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unknown lease");
  EXPECT_FALSE(run(client.current_lease_id()));
  EXPECT_FALSE(run(client.heartbeat_alive()));
  const auto released = service_.received_commands("release-lease");
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0]["lease_id"], "lease-1");

  service_.script("release-lease", CommandScript().refuse());
  ASSERT_TRUE(run(client.send_hello()));
  EXPECT_EQ(run(client.release_lease()).error(), "release_lease failed");

  service_.script("release-lease", CommandScript());
  ASSERT_TRUE(run(client.send_hello()));
  log::LogCapture capture;
  EXPECT_TRUE(run(client.release_lease()));
  EXPECT_TRUE(capture.contains("[vpn-ipc] lease released: lease-3"));
}

TEST_F(VpnIpcClientTest, CleanupStale) {
  auto client = make_client();
  connect(client);
  EXPECT_TRUE(run(client.cleanup_stale()));
  service_.script("cleanup-stale", CommandScript().refuse());
  EXPECT_EQ(run(client.cleanup_stale()).error(), "cleanup_stale failed");
  EXPECT_EQ(service_.received_lines().front(), R"({"cmd":"cleanup-stale","id":"1"})");
}

}  // namespace
}  // namespace pallacor::vpn_ipc
