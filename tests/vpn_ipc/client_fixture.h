// A VpnIpcClient against the VPN service double on a socket in a temp
// folder, accepted because the test passes its own uid as the owner's. The
// heartbeat runs on a manual clock: it beats only when the test moves it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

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
    return VpnIpcClient(runtime_.executor(), options);
  }

  // Waits until exactly one heartbeat task waits on the clock. A task goes
  // back to waiting only after the reply to the beat it sent, and the double
  // records a line before it answers it: every beat sent so far is counted.
  void wait_for_heartbeat_waiting() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (heartbeat_clock_.waiting() != 1) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << heartbeat_clock_.waiting() << " heartbeat tasks wait";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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
  // Declared after the runtime so it goes first: its destructor aborts the
  // heartbeat's waits by posting to the runtime, which must still exist.
  runtime::ManualTimerClock heartbeat_clock_;
};

}  // namespace pallacor::vpn_ipc
