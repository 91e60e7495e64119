// Connection life cycle against the fake channel, where the test plays the
// service on the other end of a socket pair.
#include <gtest/gtest.h>

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <string>

#include "platform/service_pipe/fake/fake_pipe.h"
#include "runtime/runtime.h"
#include "vpn_ipc/vpn_ipc_client.h"

namespace pallacor::vpn_ipc {
namespace {

namespace asio = runtime::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using platform::service_pipe::FakePipeConnector;

// The service side of one fake connection, driven with blocking calls.
struct ServiceEnd {
  FakePipeConnector::Socket socket;
  std::string buffer;

  nlohmann::json read_request() {
    const std::size_t n = asio::read_until(socket, asio::dynamic_buffer(buffer), '\n');
    auto j = nlohmann::json::parse(buffer.substr(0, n - 1));
    buffer.erase(0, n);
    return j;
  }
  void answer(const nlohmann::json& request, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json reply{{"id", request["id"]}, {"reply", request["cmd"]}, {"ok", true}};
    for (auto& [k, v] : extra.items()) reply[k] = v;
    asio::write(socket, asio::buffer(reply.dump() + "\n"));
  }
};

class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() {
    runtime_.start();
    VpnIpcOptions options;
    options.connector = connector_;
    options.heartbeat_period = std::chrono::hours(1);
    client_.emplace(runtime_.executor(), options);
  }
  ~ConnectionTest() override {
    runtime_.stop();
    runtime_.join();
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    return runtime_.block_on(std::move(task));
  }
  ServiceEnd open() {
    auto r = run(client_->connect_service_pipe());
    EXPECT_TRUE(r);
    auto end = connector_->take_service_end();
    EXPECT_TRUE(end);
    return ServiceEnd{std::move(*end), {}};
  }

  std::shared_ptr<FakePipeConnector> connector_ = std::make_shared<FakePipeConnector>();
  runtime::Runtime runtime_;
  std::optional<VpnIpcClient> client_;
};

TEST_F(ConnectionTest, FailedWriteClosesTheConnectionAtOnce) {
  connector_->fail_writes_of_next_open("Broken pipe");
  ServiceEnd end = open();
  ServiceReply r = run(client_->send_request("get-status"));
  EXPECT_EQ(r.id, "1");
  EXPECT_EQ(r.reply, "get-status");
  EXPECT_EQ(r.error, "Write error: Write error: Broken pipe");
  EXPECT_FALSE(run(client_->is_pipe_connected()));
  EXPECT_EQ(run(client_->send_request("get-status")).error, std::string(kNotConnected));
}

TEST_F(ConnectionTest, OldConnectionsEndLeavesTheNewOneAlone) {
  // The first connection's writer fails; a caller reconnects and registers a
  // lease on the second before the first connection's reader sees its end.
  connector_->fail_writes_of_next_open("Broken pipe");
  ServiceEnd first = open();
  EXPECT_FALSE(run(client_->send_request("get-status")).ok);
  ServiceEnd second = open();
  auto [drop_tx, drop_rx] = runtime::channel<PipeLost>();
  run(client_->set_drop_notifier(std::move(drop_tx)));

  std::thread service([&] {
    auto hello = second.read_request();
    second.answer(hello, {{"data", {{"lease_id", "L2"}, {"stale_lease_found", false}}}});
  });
  auto hello = run(client_->send_hello());
  service.join();
  ASSERT_TRUE(hello);

  first.socket.close();
  EXPECT_TRUE(run(drop_rx.receive()));  // the first reader ran its end steps

  EXPECT_TRUE(run(client_->is_pipe_connected()));
  EXPECT_EQ(run(client_->current_lease_id()), "L2");
  EXPECT_TRUE(run(client_->heartbeat_alive()));
  std::thread answer([&] { second.answer(second.read_request(), {{"state", "connected"}}); });
  ServiceReply status = run(client_->send_request("get-status"));
  answer.join();
  EXPECT_EQ(status.state, "connected");
}

TEST_F(ConnectionTest, ConcurrentConnectsOpenOnePipe) {
  auto [a, b] = run([&]() -> asio::awaitable<std::pair<bool, bool>> {
    auto both = co_await (client_->connect_service_pipe() && client_->connect_service_pipe());
    co_return std::pair{bool(std::get<0>(both)), bool(std::get<1>(both))};
  }());
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  EXPECT_EQ(connector_->opens(), 1);
}

TEST_F(ConnectionTest, OpenErrorsBecomeTheirTexts) {
  using platform::service_pipe::OpenError;
  connector_->refuse_next_open(OpenError{OpenError::Kind::kOwnerUnreadable, {}, 13});
  EXPECT_EQ(run(client_->connect_service_pipe()).error(), "Cannot read VPN service pipe owner (error 13)");
  connector_->refuse_next_open(OpenError{OpenError::Kind::kCannotOpen, "No such file or directory", 2});
  EXPECT_EQ(run(client_->connect_service_pipe()).error(),
            "Cannot connect to VPN service pipe: No such file or directory");
  EXPECT_FALSE(run(client_->is_pipe_connected()));
}

}  // namespace
}  // namespace pallacor::vpn_ipc
