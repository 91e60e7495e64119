#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <future>
#include <memory>
#include <optional>

#include "lib/log_capture.h"
#include "pkce/loopback_listener.h"
#include "runtime/oneshot.h"
#include "runtime/runtime.h"
#include "runtime/timer_clock.h"
#include "testkit/idle_connections.h"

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

namespace pallacor::pkce {
namespace {

// A raw client connection that sends nothing; reads give up after a real
// second, so a test that goes wrong fails instead of hanging.
int idle_connection(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// True when the listener closed the connection (end of stream or reset).
bool closed_by_listener(int fd) {
  char c = 0;
  const auto n = ::recv(fd, &c, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// The status line of the answer to GET `target` on a fresh connection; ""
// when none came within a real 10 s (a listener that never answers fails the
// test instead of hanging it).
std::string status_line(std::uint16_t port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string line;
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char head[12] = {0};
    if (::recv(fd, head, sizeof head, MSG_WAITALL) == static_cast<ssize_t>(sizeof head)) line.assign(head, sizeof head);
  }
  ::close(fd);
  return line;
}

constexpr std::size_t kCap = 16;  // connections the listener holds at once

TEST_F(LoopbackListener, IdleConnectionsMakeWayOldestFirstAndCloseAtTheHeadDeadline) {
  runtime::ManualTimerClock clock;
  auto s = start(clock);
  ASSERT_TRUE(clock.wait_for_waiting(1));
  std::vector<int> idle;
  for (std::size_t i = 0; i < kCap + 4; ++i) idle.push_back(idle_connection(s.port));
  // The listener's own deadline and one head deadline per held connection:
  // at the cap the oldest four made way for the newest.
  ASSERT_TRUE(clock.wait_for_waiting(1 + kCap)) << clock.waiting() << " waits";
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(closed_by_listener(idle[i])) << i;
  clock.advance(4999ms);
  ASSERT_TRUE(clock.wait_for_waiting(1 + kCap));
  clock.advance(1ms);
  for (std::size_t i = 4; i < idle.size(); ++i) EXPECT_TRUE(closed_by_listener(idle[i])) << i;
  ASSERT_TRUE(clock.wait_for_waiting(1));

  EXPECT_EQ(get(s.port, "/callback?state=the-state&code=abc").status, 200);
  ASSERT_EQ(s.outcome.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(s.outcome.get().value, "abc");
  for (int fd : idle) ::close(fd);
}

TEST_F(LoopbackListener, TheBrowserIsServedAtOnceBehindAThousandIdleConnections) {
  runtime::ManualTimerClock clock;
  auto s = start(clock);
  ASSERT_TRUE(clock.wait_for_waiting(1));
  // Another local user's connections that never complete a request: silent,
  // stopped inside the request line, or stopped before a promised body.
  const std::string kinds[] = {"", "GET /callback?sta",
                               "POST /callback HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n"};
  // A thousand where the hard descriptor limit allows; any number well past
  // the cap shows a listener that lets them stand before the browser.
  testkit::IdleConnections idle(1000);
  ASSERT_GT(idle.capacity(), 4 * kCap) << "the hard descriptor limit leaves too few";
  for (std::size_t i = 0; i < idle.capacity(); ++i) ASSERT_TRUE(idle.open(s.port, kinds[i % 3])) << i;

  // The clock stands still, so none of them reaches a time limit: the
  // browser's request is answered at once all the same.
  ASSERT_EQ(status_line(s.port, "/callback?state=the-state&code=abc"), "HTTP/1.1 200");
  ASSERT_EQ(s.outcome.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(s.outcome.get().value, "abc");
  // Still at most the cap open: the newest beside the browser's, the older
  // ones closed.
  for (std::size_t i = 0; i < idle.size(); ++i) {
    EXPECT_EQ(idle.closed_by_listener(i), i < idle.size() - (kCap - 1)) << i;
  }
}

TEST_F(LoopbackListener, FailingAcceptsBackOffOnTheClockAndWarnRarely) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks open a pipe to probe memory; with every
  // descriptor taken they report a fault that is not there. The plain build
  // runs this test.
  GTEST_SKIP() << "needs every descriptor taken, which the sanitizers' checks cannot run without";
#endif
  runtime::ManualTimerClock clock;
  auto s = start(clock);
  ASSERT_TRUE(clock.wait_for_waiting(1));
  log::LogCapture capture;

  // No descriptor left for the listener: fill the table up to a lowered
  // limit, then free exactly one for the client's socket.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> filler;
  int client = -1;
  {
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(highest) + 16;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    ASSERT_FALSE(filler.empty());
    ::close(filler.back());
    filler.pop_back();
    client = idle_connection(s.port);
  }
  auto restore = [&] {
    for (int fd : filler) ::close(fd);
    filler.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved);
  };
  // Each failed accept waits on the clock before the next; one warning in
  // the first ten seconds, then one that counts what it left out.
  bool backed_off = clock.wait_for_waiting(2);
  for (int i = 0; backed_off && i < 4; ++i) {
    clock.advance(1s);
    backed_off = clock.wait_for_waiting(2);
  }
  clock.advance(10s);
  backed_off = backed_off && clock.wait_for_waiting(2);
  restore();
  ASSERT_TRUE(backed_off) << "a failed accept must wait on the clock";
  const auto warnings = capture.messages(spdlog::level::warn);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(warnings[0].starts_with("[pkce] loopback receive failed: ")) << warnings[0];
  EXPECT_NE(warnings[1].find("(4 similar warnings left out)"), std::string::npos) << warnings[1];

  // With descriptors back the waiting connection is served.
  clock.advance(1s);
  const std::string request = "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  char head[12] = {0};
  ASSERT_EQ(::recv(client, head, sizeof head, MSG_WAITALL), static_cast<ssize_t>(sizeof head));
  EXPECT_EQ(std::string(head, sizeof head), "HTTP/1.1 404");
  ::close(client);
  s.cancel->send(true);
  s.outcome.wait();
}

}  // namespace
}  // namespace pallacor::pkce
