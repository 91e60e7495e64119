#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <future>
#include <memory>
#include <optional>

#include "pkce/loopback_listener.h"
#include "runtime/oneshot.h"
#include "runtime/runtime.h"
#include "runtime/timer_clock.h"

namespace pallacor::pkce {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

struct Reply {
  int status = 0;
  std::string content_type;
  std::string body;
};

Reply get(std::uint16_t port, const std::string& target) {
  asio::io_context ioc;
  boost::beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  http::request<http::empty_body> req(http::verb::get, target, 11);
  req.set(http::field::host, "127.0.0.1");
  http::write(stream, req);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  return {static_cast<int>(res.result_int()), std::string(res[http::field::content_type]), res.body()};
}

// A started listener with its cancel sender and the outcome as a future.
struct Started {
  std::uint16_t port = 0;
  std::optional<runtime::OneshotSender<bool>> cancel;
  std::future<LoopbackOutcome> outcome;
};

class LoopbackListener : public ::testing::Test {
 protected:
  LoopbackListener() { runtime_.start(); }

  Started start(const runtime::TimerClock& clock = runtime::system_timer_clock(), bool english = false) {
    Started s;
    auto promise = std::make_shared<std::promise<LoopbackOutcome>>();
    s.outcome = promise->get_future();
    auto [cancel_tx, cancel_rx] = runtime::oneshot<bool>();
    s.cancel.emplace(std::move(cancel_tx));
    ListenerOptions o;
    o.expected_state = "the-state";
    o.pages = PageContext{english, "Pallacor"};
    o.executor = runtime_.executor();
    o.cancelled = [rx = std::make_shared<runtime::OneshotReceiver<bool>>(std::move(
                       cancel_rx))]() -> asio::awaitable<bool> { co_return (co_await rx->receive()).has_value(); };
    o.deliver = [promise](LoopbackOutcome out) { promise->set_value(std::move(out)); };
    o.clock = &clock;
    auto port = start_loopback_listener(std::move(o));
    EXPECT_TRUE(port) << port.error();
    s.port = port.value_or(0);
    return s;
  }

  runtime::Runtime runtime_;
};

TEST_F(LoopbackListener, KeepsListeningThroughStrayRequestsUntilTheRightCallback) {
  auto s = start(runtime::system_timer_clock(), true);
  EXPECT_EQ(get(s.port, "/favicon.ico").status, 404);
  EXPECT_EQ(get(s.port, "/favicon.ico").body, "");
  auto mismatch = get(s.port, "/callback?state=other&code=x");
  EXPECT_EQ(mismatch.status, 400);
  EXPECT_NE(mismatch.body.find("State mismatch"), std::string::npos);
  auto missing = get(s.port, "/callback?state=the-state");
  EXPECT_EQ(missing.status, 400);
  EXPECT_NE(missing.body.find("The authorization code is missing."), std::string::npos);
  EXPECT_EQ(s.outcome.wait_for(0ms), std::future_status::timeout);

  auto ok = get(s.port, "/callback?state=the-state&code=abc");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "text/html; charset=utf-8");
  EXPECT_NE(ok.body.find("<h1>Signed in</h1>"), std::string::npos);
  ASSERT_EQ(s.outcome.wait_for(5s), std::future_status::ready);
  auto out = s.outcome.get();
  EXPECT_EQ(out.kind, LoopbackOutcome::Kind::Code);
  EXPECT_EQ(out.value, "abc");
}

TEST_F(LoopbackListener, ProviderErrorEndsTheAttempt) {
  auto s = start();
  auto page = get(s.port, "/callback?state=the-state&error=access_denied&code=x");
  EXPECT_EQ(page.status, 400);
  EXPECT_NE(page.body.find("<p>access_denied</p>"), std::string::npos);
  ASSERT_EQ(s.outcome.wait_for(5s), std::future_status::ready);
  auto out = s.outcome.get();
  EXPECT_EQ(out.kind, LoopbackOutcome::Kind::ProviderError);
  EXPECT_EQ(out.value, "access_denied");
}

TEST_F(LoopbackListener, CancelSignalEndsItPromptly) {
  auto s = start();
  s.cancel->send(true);
  ASSERT_EQ(s.outcome.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(s.outcome.get().kind, LoopbackOutcome::Kind::Cancelled);
}

TEST_F(LoopbackListener, DroppedSenderIsNoCancelAndTheDeadlineEndsIt) {
  runtime::ManualTimerClock clock;
  auto s = start(clock);
  ASSERT_TRUE(clock.wait_for_waiting(1));
  s.cancel.reset();
  clock.advance(599'999ms);
  ASSERT_TRUE(clock.wait_for_waiting(1)) << "the listener waits on for its deadline";
  EXPECT_EQ(s.outcome.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(get(s.port, "/favicon.ico").status, 404);
  clock.advance(1ms);
  ASSERT_EQ(s.outcome.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(s.outcome.get().kind, LoopbackOutcome::Kind::TimedOut);
}

TEST_F(LoopbackListener, ListensOnTheIpv4LoopbackOnly) {
  auto s = start();
  asio::io_context ioc;
  tcp::socket v6(ioc);
  boost::system::error_code ec;
  v6.connect(tcp::endpoint(asio::ip::address_v6::loopback(), s.port), ec);
  EXPECT_TRUE(ec);
  s.cancel->send(true);
  s.outcome.wait();
}

}  // namespace
}  // namespace pallacor::pkce
