// A gateway call signs its DPoP proof with the device key, which on a TPM
// takes 100 ms and more. The signature runs on the blocking pool: while it
// is under way the runtime thread keeps serving the VPN service pipe (the
// lease's heartbeat on its schedule, replies to other requests).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_key/device_key_cache.h"
#include "dpop/dpop_proof.h"
#include "gateway_client_fixture.h"
#include "platform/keystore/fake/fake_key_storage.h"
#include "platform/service_pipe/linux/unix_socket_pipe.h"
#include "runtime/timer_clock.h"
#include "testkit/temp_dir.h"
#include "util/clock.h"
#include "util/random.h"
#include "vpn_ipc/vpn_ipc_client.h"
#include "vpn_service_double.h"

namespace pallacor::ccd::testing {
namespace {

namespace ks = platform::keystore;
using namespace std::chrono_literals;

constexpr auto kHeartbeatPeriod = 10s;
constexpr auto kSigningTime = 200ms;  // what one TPM signature may take

// What happened, in order, across the threads.
class Timeline {
 public:
  void note(std::string what) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(what));
    changed_.notify_all();
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  bool wait_for(const std::string& what) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s,
                             [&] { return std::find(events_.begin(), events_.end(), what) != events_.end(); });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// A gate the signature waits at (after its 200 ms) until the test has seen
// what it wants to see while the signature is under way.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    opened_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mu_);
    opened_.wait_for(lock, 10s, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable opened_;
  bool open_ = false;
};

class SigningOffRuntimeTest : public GatewayClientTest {
 protected:
  SigningOffRuntimeTest() {
    proofs_.device_key = [this] { return keys_.shared_device_key(); };
    proofs_.clock = &util::system_clock();
    proofs_.random_u64 = [] { return util::random_u64(); };
  }
  // The runtime stops before the clocks and the service double its tasks
  // wait on go away; a signature still at the gate is let through first.
  ~SigningOffRuntimeTest() override {
    gate_.open();
    runtime_.stop();
    runtime_.join();
  }

  vpn_ipc::VpnIpcClient pipe_client() {
    vpn_ipc::VpnIpcOptions options;
    options.connector = std::make_shared<platform::service_pipe::UnixSocketPipeConnector>(
        (dir_.path() / "vpn.sock").string(), ::getuid());
    options.heartbeat_period = kHeartbeatPeriod;
    options.process_id = 4242;
    options.clock = &heartbeat_clock_;
    options.reply_clock = &reply_clock_;
    return vpn_ipc::VpnIpcClient(runtime_.executor(), options);
  }

  // The device key's own signer over the slow key storage.
  AuthHeaderSource device_key_headers() {
    return [this](std::string_view method, std::string_view url, std::string_view token, std::string_view scheme) {
      return dpop::request_auth_headers(proofs_, method, url, token, scheme);
    };
  }

  ks::fake::FakeKeyStorage storage_;
  ks::fake::FakeTpmQuery tpm_;
  device_key::DeviceKeyCache keys_{storage_, tpm_, [](std::string_view, std::string) {}};
  dpop::ProofContext proofs_;
  testkit::TempDir dir_;
  peers::VpnServiceDouble service_{(dir_.path() / "vpn.sock").string()};
  runtime::ManualTimerClock heartbeat_clock_;
  runtime::ManualTimerClock reply_clock_;
  Timeline timeline_;
  Gate gate_;
};

TEST_F(SigningOffRuntimeTest, PipeIsServedWhileAGatewayCallSigns) {
  auto pipe = pipe_client();
  ASSERT_TRUE(run(pipe.connect_service_pipe()));
  ASSERT_TRUE(run(pipe.send_hello()));
  ASSERT_TRUE(keys_.shared_device_key()) << "the key exists before the slow signature is scripted";
  ASSERT_TRUE(heartbeat_clock_.wait_for_waiting(1));

  storage_.script(ks::ProviderKind::platform).while_signing = [this] {
    timeline_.note("signing");
    std::this_thread::sleep_for(kSigningTime);
    gate_.pass();
    timeline_.note("signed");
  };
  auto gateway =
      client(peers::GatewayDouble::url("/api/config"), peers::GatewayDouble::url("/api/ccd"), device_key_headers());
  http::Request request;
  request.method = "GET";
  request.url = peers::GatewayDouble::url("/api/devices");
  auto call = boost::asio::co_spawn(runtime_.executor(), gateway->send_authorized(request, kAccessToken, "DPoP"),
                                    boost::asio::use_future);
  ASSERT_TRUE(timeline_.wait_for("signing"));

  // The beat due one period after the hello goes out and its reply is read.
  heartbeat_clock_.advance(kHeartbeatPeriod);
  ASSERT_TRUE(heartbeat_clock_.wait_for_waiting(1)) << "the heartbeat is stuck behind the signature";
  timeline_.note("heartbeat answered");
  // Another request's reply is read too.
  EXPECT_EQ(run(pipe.request_status()).first, "disconnected");
  timeline_.note("status read");
  EXPECT_NE(call.wait_for(0s), std::future_status::ready);

  gate_.open();
  auto answer = call.get();
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(timeline_.events(), (std::vector<std::string>{"signing", "heartbeat answered", "status read", "signed"}));
  EXPECT_EQ(service_.received_commands("heartbeat").size(), 1u);
  const auto logged = gateway_.requests_to("/api/devices");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].dpop_error, std::string()) << "the proof of the slow key verifies";
}

}  // namespace
}  // namespace pallacor::ccd::testing
