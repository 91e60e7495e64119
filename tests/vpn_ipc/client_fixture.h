// A VpnIpcClient against the VPN service double on a socket in a temp
// folder, accepted because the test passes its own uid as the owner's. The
// heartbeat and the reply time-outs run on manual clocks of their own: a
// beat comes, and a reply times out, only when the test moves that clock.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/service_pipe/linux/unix_socket_pipe.h"
#include "runtime/runtime.h"
#include "runtime/timer_clock.h"
#include "testkit/temp_dir.h"
#include "vpn_ipc/vpn_ipc_client.h"
#include "vpn_service_double.h"

namespace pallacor::vpn_ipc {

constexpr std::uint32_t kPid = 4242;

class VpnIpcClientTest : public ::testing::Test {
 protected:
  VpnIpcClientTest() { runtime_.start(); }
  ~VpnIpcClientTest() override {
    runtime_.stop();
    runtime_.join();
  }

  VpnIpcClient make_client(std::chrono::milliseconds reply_timeout = std::chrono::seconds(5),
                           std::chrono::milliseconds heartbeat_period = std::chrono::hours(1),
                           uid_t owner = ::getuid()) {
    VpnIpcOptions options;
    options.connector = std::make_shared<platform::service_pipe::UnixSocketPipeConnector>(socket_path(), owner);
    options.reply_timeout = reply_timeout;
    options.heartbeat_period = heartbeat_period;
    options.process_id = kPid;
    options.clock = &heartbeat_clock_;
    options.reply_clock = &reply_clock_;
    return VpnIpcClient(runtime_.executor(), options);
  }

  // Waits until exactly one heartbeat task waits on the clock. A task goes
  // back to waiting only after the reply to the beat it sent, and the double
  // records a line before it answers it: every beat sent so far is counted.
  void wait_for_heartbeat_waiting() {
    ASSERT_TRUE(heartbeat_clock_.wait_for_waiting(1)) << heartbeat_clock_.waiting() << " heartbeat tasks wait";
  }

  // Moves the heartbeat clock; the number of beats received once the
  // heartbeat waits on the clock again.
  std::size_t beats_after_advancing(std::chrono::steady_clock::duration by) {
    heartbeat_clock_.advance(by);
    wait_for_heartbeat_waiting();
    return service_.received_commands("heartbeat").size();
  }

  template <class T>
  T run(runtime::asio::awaitable<T> task) {
    return runtime_.block_on(std::move(task));
  }

  // Moves the heartbeat clock (which also times the warnings) and lets the
  // tasks it woke run: their wake-ups are queued on the runtime before the
  // round trips that follow.
  void advance_and_settle(std::chrono::steady_clock::duration by) {
    heartbeat_clock_.advance(by);
    for (int i = 0; i < 3; ++i) run([]() -> runtime::asio::awaitable<void> { co_return; }());
  }

  // Also waits until the double has accepted the connection, so that what
  // the test sends with send_raw reaches it.
  void connect(VpnIpcClient& client) {
    const std::size_t before = service_.connections_accepted();
    auto r = run(client.connect_service_pipe());
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(service_.wait_for_connections(before + 1));
  }

  std::string socket_path() const { return (dir_.path() / "vpn.sock").string(); }

  testkit::TempDir dir_;
  peers::VpnServiceDouble service_{socket_path()};
  runtime::Runtime runtime_;
  // Declared after the runtime so they go first: their destructors abort the
  // waits on them by posting to the runtime, which must still exist.
  runtime::ManualTimerClock heartbeat_clock_;
  runtime::ManualTimerClock reply_clock_;
};

}  // namespace pallacor::vpn_ipc
