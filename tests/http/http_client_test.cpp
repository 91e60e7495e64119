/*
 * Checks the HTTP client end to end against a scripted peer on the loopback address. Tests queue
 * answers by method and path, send through a client whose options route the test host to that peer
 * and add its CA, then compare both sides: the Result that comes back and the requests the peer
 * logged. An answer with an error status, or with a body over its limit, still counts as a
 * successful Result; failed transfers, a refused URL and cancellation are errors told apart by
 * kind. The blocking send serves most tests, and the last two spawn the awaitable send on an
 * io_context.
 */
#include "http/http_client.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "gateway_double.h"

namespace pallacor::http {
namespace {
namespace asio = boost::asio;
using peers::GatewayDouble;
using peers::ScriptedAnswer;

// GoogleTest builds a fresh fixture for each test, so the peer's request log and connection count
// start anew and tests can compare exact numbers. The pool is declared before the peer and is
// therefore destroyed after it.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { gateway_.start(); }

  // Returns a new value on each call, so a test can change one field and pass the copy to
  // client(o) without touching the others. Both fields matter: the CA makes the peer's certificate
  // verify, and connect_to redirects the connection to the peer's local port.
  ClientOptions options() const {
    ClientOptions o;
    o.extra_ca_pem = gateway_.ca_pem();
    o.connect_to = gateway_.connect_to();
    return o;
  }
  // The client works on the fixture's pool, which leaves the test thread free to wait in
  // send_blocking.
  HttpClient client(ClientOptions o) { return HttpClient(pool_.get_executor(), std::move(o)); }
  HttpClient client() { return client(options()); }

  // The braces fill the request by position: method, URL, headers and body come first. Tests that
  // need a head handler or a body limit set those fields by name afterwards.
  static Request get(const std::string& path) { return Request{"GET", GatewayDouble::url(path), {}, {}, {}, {}}; }

  asio::thread_pool pool_{2};
  GatewayDouble gateway_;
};

TEST_F(HttpClientTest, StatusesAndHeadersComeBackAsSent) {
  ScriptedAnswer redirect{302, {{"Location", "https://gateway.test/elsewhere"}}, "", "text/plain"};
  gateway_.enqueue("GET", "/a", redirect);
  // Two headers share one name, and the second value has a comma of its own. Joining the values,
  // or splitting them at commas, would lose the border between the two challenges.
  ScriptedAnswer challenges{401,
                            {{"WWW-Authenticate", "Bearer realm=\"x\""},
                             {"WWW-Authenticate", "DPoP algs=\"ES256\", error=\"invalid_dpop_proof\""}},
                            "{}"};
  gateway_.enqueue("GET", "/b", challenges);
  // 599 has no registered meaning, so this shows that the number passes through without being
  // checked against a list of known codes.
  gateway_.enqueue("GET", "/c", ScriptedAnswer{599, {}, "odd"});

  auto c = client();
  auto r = c.send_blocking(get("/a"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 302);  // not followed
  // The peer sent "Location" and the lookup uses lower case: header names match without regard to
  // case.
  EXPECT_EQ(r->first_header("location"), "https://gateway.test/elsewhere");
  EXPECT_TRUE(gateway_.requests_to("/elsewhere").empty());

  r = c.send_blocking(get("/b"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(r->header_values("www-authenticate"),
            (std::vector<std::string>{"Bearer realm=\"x\"", "DPoP algs=\"ES256\", error=\"invalid_dpop_proof\""}));
  EXPECT_EQ(r->body, "{}");

  r = c.send_blocking(get("/c"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 599);
  EXPECT_EQ(r->body, "odd");
}

TEST_F(HttpClientTest, RequestCarriesMethodHeadersAndBody) {
  auto c = client();
  Request post{"POST", GatewayDouble::url("/api/diag"), {{"X-Gateway-Diag", "abc"}}, std::string(5000, 'z'), {}, {}};
  ASSERT_TRUE(c.send_blocking(post));
  // A body of nullopt differs from a filled one: the POST still goes out, with an empty body and
  // no content type.
  Request bare{"POST", GatewayDouble::url("/api/ccd"), {}, std::nullopt, {}, {}};
  ASSERT_TRUE(c.send_blocking(bare));
  const auto log = gateway_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].header("X-Gateway-Diag"), "abc");
  EXPECT_EQ(log[0].body, std::string(5000, 'z'));
  // Without an Expect header the client does not ask the peer for a go-ahead before it sends the
  // 5000 bytes.
  EXPECT_FALSE(log[0].header("Expect"));
  EXPECT_EQ(log[1].body, "");
  EXPECT_FALSE(log[1].header("Content-Type"));
}

TEST_F(HttpClientTest, PlainHttpIsRefusedBeforeSending) {
  auto r = client().send_blocking(Request{"GET", "http://gateway.test/health", {}, {}, {}, {}});
  ASSERT_FALSE(r);
  // The scheme check has a kind of its own, apart from connect, because no connection was tried.
  EXPECT_EQ(r.error().kind, ErrorKind::other);
  EXPECT_FALSE(r.error().message.empty());
  EXPECT_TRUE(gateway_.requests().empty());
}

TEST_F(HttpClientTest, EveryRequestOpensItsOwnConnection) {
  auto c = client();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.send_blocking(get("/health")));
  // Three sends through one client object give three connections, so none is kept open for the
  // next request.
  EXPECT_EQ(gateway_.connection_count(), 3u);
}

TEST_F(HttpClientTest, BodyCapAcceptsTheLimitAndRefusesOneByteMore) {
  // Being constexpr, the cap can be used inside the head handler below without a capture.
  constexpr std::size_t kCap = 65536;
  struct Case {
    std::size_t size;
    bool chunked;
    BodyState expected;
  };
  // With a declared length, 65537 bytes are refused from the head alone. A chunked answer declares
  // no length, so the excess shows only while reading, and the state is too_large instead.
  const Case cases[] = {
      {kCap, false, BodyState::complete},
      {kCap + 1, false, BodyState::declared_too_large},
      {kCap, true, BodyState::complete},
      {kCap + 1, true, BodyState::too_large},
  };
  auto c = client();
  for (const auto& tc : cases) {
    ScriptedAnswer a{200, {}, std::string(tc.size, 'r'), "application/octet-stream"};
    a.chunked = tc.chunked;
    // 65536 bytes make 65 full chunks and one of 536, so the cap is not reached at a chunk border.
    a.chunk_size = 1000;
    gateway_.enqueue("GET", "/file", a);
    Request req = get("/file");
    req.on_head = [](const ResponseHead&) { return BodyPlan::read_at_most(kCap); };
    auto r = c.send_blocking(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body_state, tc.expected) << tc.size << (tc.chunked ? " chunked" : " with length");
    // A body over the cap is dropped whole; the caller gets no truncated part that could pass for
    // the full answer.
    EXPECT_EQ(r->body.size(), tc.expected == BodyState::complete ? tc.size : 0u);
  }
}

TEST_F(HttpClientTest, AnEndlessBodyEndsTheTransferAtItsLimit) {
  struct Case {
    const char* what;
    // When empty, the request keeps the limit it was built with, which the first case expects to
    // be the default.
    std::optional<std::size_t> request_limit;
    bool plan_reads_all;
    std::size_t limit;
  };
  const Case cases[] = {
      {"no head handler: the default limit", std::nullopt, false, kDefaultBodyLimitBytes},
      {"the request's own smaller limit", 4096, false, 4096},
      {"a plan that reads all keeps the request's limit", 10'000, true, 10'000},
  };
  auto o = options();
  o.total_timeout = std::chrono::seconds(5);  // a backstop only: the limit must end it long before
  auto c = client(o);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    ScriptedAnswer endless{200, {}, std::string(1000, 'e'), "application/octet-stream"};
    // The peer never finishes this body, so only the client's limit or the total timeout can end
    // the transfer.
    endless.endless = true;
    gateway_.enqueue("GET", "/endless", endless);
    Request req = get("/endless");
    if (tc.request_limit) req.max_body_bytes = *tc.request_limit;
    if (tc.plan_reads_all) req.on_head = [](const ResponseHead&) { return BodyPlan::read_all(); };
    auto r = c.send_blocking(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body_state, BodyState::too_large);
    // The text names the limit that applied. In the third case it must say 10000, which proves
    // that a plan to read all does not lift the request's own limit.
    EXPECT_EQ(r->body_error, "answer body larger than " + std::to_string(tc.limit) + " bytes");
    EXPECT_TRUE(r->body.empty());
  }
  // A declared length above the default limit is refused before the body.
  gateway_.enqueue("GET", "/big", ScriptedAnswer{200, {}, std::string(kDefaultBodyLimitBytes + 1, 'b')});
  auto big = c.send_blocking(get("/big"));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->body_state, BodyState::declared_too_large);
}

TEST_F(HttpClientTest, HeadHandlerSeesStatusAndCanSkipTheBody) {
  gateway_.enqueue("GET", "/limited", ScriptedAnswer{429, {{"Retry-After", "5"}}, "slow down"});
  Request req = get("/limited");
  int seen = 0;
  // Capturing a local by reference works here because send_blocking returns only after the
  // transfer has ended.
  req.on_head = [&](const ResponseHead& head) {
    seen = head.status;
    return head.status == 429 ? BodyPlan::skip() : BodyPlan::read_all();
  };
  auto r = client().send_blocking(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(seen, 429);
  EXPECT_EQ(r->status, 429);
  EXPECT_EQ(r->body_state, BodyState::skipped);
  EXPECT_EQ(r->first_header("Retry-After"), "5");
}

TEST_F(HttpClientTest, TransportFailuresAreToldApart) {
  {  // the total limit runs out while the peer holds the answer back
    ClientOptions o = options();
    // The limit of 150 ms runs out well before the peer answers at 600 ms.
    o.total_timeout = std::chrono::milliseconds(150);
    ScriptedAnswer slow{200, {}, "late"};
    slow.delay = std::chrono::milliseconds(600);
    gateway_.enqueue("GET", "/slow", slow);
    auto r = client(o).send_blocking(get("/slow"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::timeout);
  }
  {  // nothing listens on the mapped port
    // A second peer is started just to obtain a real port. Its mapping is copied while it runs,
    // and stopping it leaves that port with no listener.
    GatewayDouble closed;
    closed.start();
    ClientOptions o = options();
    o.connect_to = closed.connect_to();
    closed.stop();
    auto r = client(o).send_blocking(get("/health"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::connect);
    // The detail names the port; the code's text, which it already holds,
    // is not said twice.
    const std::string& m = r.error().message;
    EXPECT_NE(m.find("Failed to connect to 127.0.0.1 port " + std::to_string(closed.port())), std::string::npos) << m;
    const std::string code_text = "Couldn't connect to server";
    // Searching again from one past the first hit finds a repeat of the phrase anywhere later in
    // the message.
    const auto first = m.find(code_text);
    EXPECT_NE(first, std::string::npos) << m;
    EXPECT_EQ(m.find(code_text, first + 1), std::string::npos) << m;
  }
  {  // the peer's CA is not trusted without the test option
    ClientOptions o = options();
    o.extra_ca_pem.clear();
    auto r = client(o).send_blocking(get("/health"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::connect);
  }
  {  // a trusted certificate for another host name is refused
    ClientOptions o = options();
    // Only the name differs here: the mapping leads to the same running peer and its CA stays
    // trusted, so the failure comes from the host name check.
    o.connect_to = {"other.test:443:127.0.0.1:" + std::to_string(gateway_.port())};
    auto r = client(o).send_blocking(Request{"GET", "https://other.test/health", {}, {}, {}, {}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::connect);
  }
  // Both certificate failures were aimed at this peer, yet it logged no request: verification ends
  // the attempt before any request is sent.
  EXPECT_EQ(gateway_.requests_to("/health").size(), 0u);
}

TEST_F(HttpClientTest, CancellingTheAwaitingTaskAbandonsTheTransfer) {
  ScriptedAnswer slow{200, {}, "late"};
  slow.delay = std::chrono::milliseconds(1000);
  gateway_.enqueue("GET", "/slow", slow);
  auto c = client();

  asio::io_context io;
  asio::cancellation_signal cancel;
  std::optional<Result> outcome;
  // The slot is bound to the completion handler, and co_spawn passes a signal emitted there on to
  // the running coroutine.
  asio::co_spawn(io, c.send(get("/slow")),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, Result r) {
                   // ASSERT_FALSE leaves only this lambda. The outcome then stays empty, and the
                   // check after run() stops the test.
                   ASSERT_FALSE(e);
                   outcome = std::move(r);
                 }));
  // At 100 ms the peer is still holding back its answer, due after 1000 ms, so the signal meets a
  // transfer in progress. The timer runs on the same io_context as the coroutine, so both are
  // handled by the one thread inside run().
  asio::steady_timer t(io, std::chrono::milliseconds(100));
  t.async_wait([&](boost::system::error_code) { cancel.emit(asio::cancellation_type::terminal); });
  io.run();
  ASSERT_TRUE(outcome);
  // Cancellation arrives as an error in the Result, not as an exception.
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().kind, ErrorKind::cancelled);
}

TEST_F(HttpClientTest, AwaitedSendDeliversTheAnswer) {
  auto c = client();
  asio::io_context io;
  std::optional<Result> outcome;
  asio::co_spawn(io, c.send(get("/health")), [&](std::exception_ptr, Result r) { outcome = std::move(r); });
  // Returns once the context has no work left, so the completion handler has run before the
  // outcome is read.
  io.run();
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ((*outcome)->status, 200);
  // No answer was queued for this path; 200 with "ok" is what the peer gives by itself.
  EXPECT_EQ((*outcome)->body, "ok");
}

}  // namespace
}  // namespace pallacor::http
