#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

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

constexpr auto kPeriod = 10s;

TEST_F(VpnIpcClientTest, FirstHeartbeatComesExactlyOnePeriodAfterHello) {
  auto client = make_client(5s, kPeriod);
  connect(client);
  auto hello = run(client.send_hello());
  ASSERT_TRUE(hello) << hello.error();
  EXPECT_EQ(*hello, (HelloReply{"lease-1", false}));
  EXPECT_EQ(run(client.current_lease_id()), "lease-1");
  EXPECT_TRUE(run(client.heartbeat_alive()));

  wait_for_heartbeat_waiting();
  EXPECT_EQ(service_.received_commands("heartbeat").size(), 0u);
  EXPECT_EQ(beats_after_advancing(kPeriod - 1ms), 0u);
  EXPECT_EQ(beats_after_advancing(1ms), 1u);
  EXPECT_EQ(beats_after_advancing(kPeriod - 1ms), 1u);
  EXPECT_EQ(beats_after_advancing(1ms), 2u);
  EXPECT_EQ(lease_ids_of(service_.received_commands("heartbeat")), (std::vector<std::string>{"lease-1", "lease-1"}));
}

TEST_F(VpnIpcClientTest, StalledHeartbeatIsCaughtUpBackToBack) {
  // The reply time-out is out of reach: the test answers the first beat
  // itself, three periods late. The beats due meanwhile then go out back to
  // back without the clock moving, and the schedule keeps its grid.
  auto client = make_client(1h, kPeriod);
  connect(client);
  service_.script("heartbeat", CommandScript().no_answer().only(1));
  log::LogCapture capture;
  ASSERT_TRUE(run(client.send_hello()));
  wait_for_heartbeat_waiting();
  heartbeat_clock_.advance(kPeriod);
  ASSERT_TRUE(service_.wait_for_commands("heartbeat", 1));
  heartbeat_clock_.advance(3 * kPeriod);
  EXPECT_EQ(heartbeat_clock_.waiting(), 0u);  // still waiting for the reply, not the clock

  const std::string id = service_.received_commands("heartbeat").at(0)["id"].get<std::string>();
  service_.send_raw(R"({"id":")" + id +
                    R"(","reply":"heartbeat","ok":false,"error":"lease \"lease-1\" busy"})"
                    "\n");
  wait_for_heartbeat_waiting();
  EXPECT_EQ(service_.received_commands("heartbeat").size(), 4u);  // the ticks due at 2, 3 and 4 periods
  EXPECT_TRUE(capture.contains(R"([vpn-ipc] heartbeat failed: "lease \"lease-1\" busy")"));

  EXPECT_EQ(beats_after_advancing(kPeriod - 1ms), 4u);
  EXPECT_EQ(beats_after_advancing(1ms), 5u);
  for (const auto& lease : lease_ids_of(service_.received_commands("heartbeat"))) EXPECT_EQ(lease, "lease-1");
}

TEST_F(VpnIpcClientTest, SecondHelloLeavesOneHeartbeatWithTheNewLease) {
  auto client = make_client(5s, kPeriod);
  connect(client);
  ASSERT_TRUE(run(client.send_hello()));
  ASSERT_TRUE(run(client.send_hello()));
  // A round trip after the second hello: the first task's abort and the
  // second one's start have run by then, so one task waits on the clock.
  ASSERT_TRUE(run(client.send_request("get-status")).ok);
  wait_for_heartbeat_waiting();
  EXPECT_EQ(beats_after_advancing(kPeriod), 1u);
  EXPECT_EQ(lease_ids_of(service_.received_commands("heartbeat")), std::vector<std::string>{"lease-2"});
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
  auto client = make_client();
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
