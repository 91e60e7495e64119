/*
 * Holds what a test has armed until the next open uses it up, then either refuses or makes a
 * connected socket pair. The client half goes into the returned stream, the service half to the
 * back of a queue that the test empties from the front. A failure must be armed before the open it
 * is meant for. One mutex guards the armed failures, the queue and the count, so the test may run
 * on another thread.
 */
#include "platform/service_pipe/fake/fake_pipe.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <utility>

namespace pallacor::platform::service_pipe {
namespace {

namespace asio = boost::asio;
using Socket = FakePipeConnector::Socket;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

class FakeStream final : public PipeStream {
 public:
  FakeStream(Socket socket, std::optional<std::string> write_failure)
      : socket_(std::move(socket)), write_failure_(std::move(write_failure)) {}

  asio::awaitable<Expected<std::size_t>> read_some(std::span<char> buffer) override {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), kTuple);
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (ec) co_return unexpected(ec.message());
    co_return n;
  }

  asio::awaitable<Expected<void>> write_all(std::string_view bytes) override {
    // Checked before the socket is touched, so the service end receives nothing; the text is
    // copied, not moved, so later writes on this stream fail too.
    if (write_failure_) co_return unexpected(*write_failure_);
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), kTuple);
    (void)n;
    if (ec) co_return unexpected(ec.message());
    co_return Expected<void>{};
  }

  void shut_down() override {
    boost::system::error_code ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.cancel(ignored);
  }

 private:
  Socket socket_;
  std::optional<std::string> write_failure_;
};

}  // namespace

asio::awaitable<Expected<std::shared_ptr<PipeStream>, OpenError>> FakePipeConnector::open(
    asio::any_io_executor executor) {
  // Held to the end of the body, which has no co_await, so the lock never spans a suspension.
  std::lock_guard lock(mu_);
  ++opens_;
  // A refusal returns early and leaves an armed write failure waiting for the open after it.
  if (refusal_) {
    OpenError e = std::move(*refusal_);
    refusal_.reset();
    co_return unexpected(std::move(e));
  }
  Socket client(executor);
  Socket service(executor);
  asio::local::connect_pair(client, service);
  service_ends_.push_back(std::move(service));
  auto stream = std::make_shared<FakeStream>(std::move(client), std::move(write_failure_));
  // A moved-from optional still holds a value; without the reset the next stream's writes would
  // fail as well.
  write_failure_.reset();
  co_return std::shared_ptr<PipeStream>(std::move(stream));
}

void FakePipeConnector::refuse_next_open(OpenError error) {
  std::lock_guard lock(mu_);
  refusal_ = std::move(error);
}

void FakePipeConnector::fail_writes_of_next_open(std::string error_text) {
  std::lock_guard lock(mu_);
  write_failure_ = std::move(error_text);
}

std::optional<Socket> FakePipeConnector::take_service_end() {
  std::lock_guard lock(mu_);
  if (service_ends_.empty()) return std::nullopt;
  Socket s = std::move(service_ends_.front());
  service_ends_.pop_front();
  return s;
}

int FakePipeConnector::opens() const {
  std::lock_guard lock(mu_);
  return opens_;
}

}  // namespace pallacor::platform::service_pipe
