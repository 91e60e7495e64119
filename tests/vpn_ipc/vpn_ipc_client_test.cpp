#include "vpn_ipc/vpn_ipc_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "client_fixture.h"
#include "lib/log_capture.h"
#include "platform/service_pipe/linux/unix_socket_pipe.h"
#include "vpn_ipc/dropped_events.h"
#include "vpn_ipc/line_framer.h"

namespace pallacor::vpn_ipc {
namespace {

namespace asio = runtime::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using peers::CommandScript;

TEST_F(VpnIpcClientTest, RequestIdsAndMemberOrder) {
  auto client = make_client();
  ServiceReply offline = run(client.send_request("get-status"));
  EXPECT_EQ(offline.id, "0");
  EXPECT_EQ(offline.reply, "get-status");
  EXPECT_FALSE(offline.ok);
  EXPECT_EQ(offline.error, std::string(kNotConnected));

  connect(client);
  auto hello = run(client.send_hello());
  ASSERT_TRUE(hello) << hello.error();
  ServiceReply beat = run(client.send_request("heartbeat", util::JsonValue{{"lease_id", hello->lease_id}}));
  EXPECT_TRUE(beat.ok);
  EXPECT_EQ(beat.id, "2");

  // The offline request drew no id: the first line on the pipe is "1".
  const auto lines = service_.received_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"app_pid":4242,"app_version":"0.0.19","cmd":"hello","id":"1"})");
  EXPECT_EQ(lines[1], R"({"cmd":"heartbeat","id":"2","lease_id":"lease-1"})");

  // Ids keep rising across a reconnection.
  auto [drop_tx, drop_rx] = runtime::channel<PipeLost>();
  run(client.set_drop_notifier(std::move(drop_tx)));
  service_.close_connections();
  ASSERT_TRUE(run(drop_rx.receive()));  // the loss is signalled once its clean-up is done
  EXPECT_FALSE(run(client.is_pipe_connected()));
  connect(client);
  EXPECT_EQ(run(client.send_request("get-status")).id, "3");
  EXPECT_EQ(service_.connections_accepted(), 2u);
}

TEST_F(VpnIpcClientTest, RepliesInReverseOrderReachTheirOwnRequests) {
  auto client = make_client();
  connect(client);
  service_.script("get-stats", CommandScript().after(100ms));
  auto [stats, status] = run([&]() -> asio::awaitable<std::pair<ServiceReply, ServiceReply>> {
    auto both = co_await (client.send_request("get-stats") && client.send_request("get-status"));
    co_return std::pair{std::get<0>(both), std::get<1>(both)};
  }());
  EXPECT_EQ(stats.reply, "get-stats");
  EXPECT_EQ(status.reply, "get-status");
  EXPECT_NE(stats.id, status.id);
  EXPECT_TRUE(stats.data.has_value());
  EXPECT_EQ(status.state, "disconnected");
}

TEST_F(VpnIpcClientTest, UnpairableOrLateRepliesEndInTimeout) {
  auto client = make_client(150ms);
  connect(client);
  // Sends get-status and moves the reply clock to the limit once the request
  // waits on it.
  auto timed_request = [&] {
    auto reply = asio::co_spawn(runtime_.executor(), client.send_request("get-status"), asio::use_future);
    EXPECT_TRUE(reply_clock_.wait_for_waiting(1));
    reply_clock_.advance(150ms);
    return reply.get();
  };
  struct Case {
    const char* name;
    CommandScript script;
  };
  const Case cases[] = {
      {"numeric id", CommandScript().with_numeric_id()},
      {"no reply", CommandScript().no_answer()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.script("get-status", c.script);
    ServiceReply r = timed_request();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reply, "get-status");
    EXPECT_EQ(r.error, std::string(kReplyTimeoutText));
  }
  // A reply after the limit finds no waiter and is discarded; the pipe still
  // works. The double writes in order, so the late line is read before the
  // next answer.
  const ServiceReply late = timed_request();
  service_.send_raw(R"({"id":")" + late.id + R"(","reply":"get-status","ok":true,"state":"connected"})" + "\n");
  service_.script("get-status", CommandScript());
  const ServiceReply next = run(client.send_request("get-status"));
  EXPECT_TRUE(next.ok);
  EXPECT_NE(next.id, late.id);
  EXPECT_EQ(next.state, "disconnected");
}

TEST_F(VpnIpcClientTest, OverlongLineDropsTheConnection) {
  auto client = make_client(30s);
  connect(client);
  ASSERT_TRUE(run(client.send_hello()));
  auto [drop_tx, drop_rx] = runtime::channel<PipeLost>();
  run(client.set_drop_notifier(std::move(drop_tx)));
  service_.script("get-stats", CommandScript().no_answer());
  service_.script("get-status", CommandScript().no_answer());
  log::LogCapture capture;

  // Named: the coroutine reads its captures through the lambda, which must
  // outlive it (a lambda written inside the call would end with the call).
  auto both_requests = [&]() -> asio::awaitable<std::pair<ServiceReply, ServiceReply>> {
    auto both = co_await (client.send_request("get-stats") && client.send_request("get-status"));
    co_return std::pair{std::get<0>(both), std::get<1>(both)};
  };
  auto replies = asio::co_spawn(runtime_.executor(), both_requests(), asio::use_future);
  // Once both requests are out: 1,048,576 bytes and then the line feed, one
  // byte over the limit.
  ASSERT_TRUE(service_.wait_for_commands("get-status", 1));
  service_.send_raw(std::string(kMaxLineBufferBytes, 'x') + "\n");
  auto [a, b] = replies.get();
  for (const ServiceReply* r : {&a, &b}) {
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->reply, "");
    EXPECT_EQ(r->error, std::string(kConnectionClosed));
  }
  EXPECT_EQ(a.id, "2");
  EXPECT_EQ(b.id, "3");
  EXPECT_TRUE(
      capture.contains("[vpn-ipc] Service sent 1048577 bytes with no newline (max 1048576), dropping connection"));
  EXPECT_FALSE(run(client.is_pipe_connected()));
  EXPECT_FALSE(run(client.current_lease_id()));
  EXPECT_FALSE(run(client.heartbeat_alive()));
  EXPECT_TRUE(drop_rx.try_receive());
  EXPECT_FALSE(drop_rx.try_receive());
}

TEST_F(VpnIpcClientTest, LineOfExactlyTheLimitIsRead) {
  auto client = make_client();
  connect(client);
  auto events = run(client.take_event_receiver());
  ASSERT_TRUE(events);
  const std::string head = R"({"event":"log","text":")";
  const std::string tail = R"("})";
  const std::size_t fill = kMaxLineBufferBytes - 1 - head.size() - tail.size();
  service_.send_raw(head + std::string(fill, 'y') + tail + "\n");
  auto e = run(events->receive());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text->size(), fill);
  EXPECT_TRUE(run(client.is_pipe_connected()));
}

TEST_F(VpnIpcClientTest, MalformedLinesAreDroppedAndEventsStillFlow) {
  auto client = make_client();
  connect(client);
  auto events = run(client.take_event_receiver());
  ASSERT_TRUE(events);
  log::LogCapture capture;
  service_.send_raw(
      "{\n"
      "\n"
      "   \t \n"
      "[1,2]\n"
      "{\"state\":\"connected\"}\n"
      "{\"id\":\"9\",\"reply\":\"x\"}\n"           // no ok: unreadable, silent
      "{\"event\":\"state\",\"fatal\":\"yes\"}\n"  // unreadable event, silent
      "{\"event\":\"log\",\"text\":\"bad \xff byte\"}\n");
  auto e = run(events->receive());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text, "bad \xEF\xBF\xBD byte");
  const auto warnings = capture.messages(spdlog::level::warn);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0], "[vpn-ipc] Invalid JSON from service: {");
  EXPECT_EQ(warnings[1], "[vpn-ipc] Unknown message from service: [1,2]");
  EXPECT_EQ(warnings[2], "[vpn-ipc] Unknown message from service: {\"state\":\"connected\"}");
  EXPECT_TRUE(run(client.is_pipe_connected()));
}

TEST_F(VpnIpcClientTest, GarbageFloodLogsAFewWarningsPerMinute) {
  auto client = make_client();
  connect(client);
  auto events = run(client.take_event_receiver());
  ASSERT_TRUE(events);
  log::LogCapture capture;
  const auto flood_then_event = [&](std::size_t lines, const std::string& marker) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) text += i % 2 == 0 ? "[" + std::to_string(i) + "]\n" : "{\n";
    service_.send_raw(text + "{\"event\":\"log\",\"text\":\"" + marker + "\"}\n");
    auto e = run(events->receive());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text, marker);
  };
  flood_then_event(5'000, "after the flood");
  auto warnings = capture.messages(spdlog::level::warn);
  ASSERT_EQ(warnings.size(), 10u);
  EXPECT_EQ(warnings[0], "[vpn-ipc] Unknown message from service: [0]");
  EXPECT_EQ(warnings[1], "[vpn-ipc] Invalid JSON from service: {");

  heartbeat_clock_.advance(59s);
  flood_then_event(1, "still the same minute");
  EXPECT_EQ(capture.messages(spdlog::level::warn).size(), 10u);

  heartbeat_clock_.advance(1s);
  flood_then_event(1, "a new minute");
  warnings = capture.messages(spdlog::level::warn);
  ASSERT_EQ(warnings.size(), 12u);
  EXPECT_EQ(warnings[10], "[vpn-ipc] 4991 more unreadable lines from service not logged");
  EXPECT_EQ(warnings[11], "[vpn-ipc] Unknown message from service: [0]");
  EXPECT_TRUE(run(client.is_pipe_connected()));
}

TEST_F(VpnIpcClientTest, CloseInMidRequestAnswersTheWaiter) {
  auto client = make_client();
  connect(client);
  service_.script("connect", CommandScript().closing());
  ServiceReply r = run(client.send_request("connect", util::JsonValue{{"config", "client\n"}}));
  EXPECT_EQ(r.id, "1");
  EXPECT_EQ(r.reply, "");
  EXPECT_EQ(r.error, std::string(kConnectionClosed));
  EXPECT_FALSE(run(client.is_pipe_connected()));
  EXPECT_EQ(run(client.send_request("get-status")).error, std::string(kNotConnected));
}

TEST_F(VpnIpcClientTest, CertificateKeyAndProfileNeverReachTheLog) {
  // The private key, the certificate and the profile (which may embed the
  // TLS-crypt key) travel only on the pipe: a log line that carried a
  // request line would put them in the log file and in diagnostics reports.
  const std::string key_body = "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgPRIVATEKEYBODY";
  const std::string cert_body = "MIIBszCCAVmgAwIBAgIUCERTIFICATEBODYOFTHEDEVICE";
  const std::string profile_secret = "TLSCRYPTSTATICKEYLINEINSIDETHEPROFILE";
  const std::string key = "-----BEGIN PRIVATE KEY-----\n" + key_body + "\n-----END PRIVATE KEY-----\n";
  const std::string cert = "-----BEGIN CERTIFICATE-----\n" + cert_body + "\n-----END CERTIFICATE-----\n";
  const std::string profile = "client\nremote vpn.test 1194\n<tls-crypt>\n" + profile_secret + "\n</tls-crypt>\n";
  util::JsonValue cert_params = util::JsonValue::object();
  cert_params["cert"] = cert;
  cert_params["key"] = key;
  cert_params["ca"] = cert;
  util::JsonValue connect_params = util::JsonValue::object();
  connect_params["config"] = profile;

  log::LogCapture capture;
  auto client = make_client();
  connect(client);
  EXPECT_TRUE(run(client.send_request("set-cert", cert_params)).ok);
  service_.script("set-cert", CommandScript().refuse("bad certificate"));
  EXPECT_FALSE(run(client.send_request("set-cert", cert_params)).ok);
  EXPECT_TRUE(run(client.send_request("connect", connect_params)).ok);
  // The service drops the pipe on the second "connect": the end steps and
  // the waiter's client-made reply log nothing of the request either.
  service_.script("connect", CommandScript().closing());
  EXPECT_EQ(run(client.send_request("connect", connect_params)).error, std::string(kConnectionClosed));

  const auto sent = service_.received_commands("set-cert");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["key"], key);
  EXPECT_EQ(service_.received_commands("connect").at(0)["config"], profile);
  EXPECT_TRUE(capture.contains("[vpn-ipc] Connected to service pipe"));
  EXPECT_TRUE(capture.contains("[vpn-ipc] Service connection closed"));
  for (const auto& record : capture.records()) {
    for (const std::string& secret : {key_body, cert_body, profile_secret}) {
      EXPECT_EQ(record.message.find(secret), std::string::npos) << record.target << ": " << record.message;
    }
  }
}

TEST_F(VpnIpcClientTest, PeerOfAnotherUidIsRefused) {
  auto client = make_client(5s, std::chrono::hours(1), ::getuid() + 1);
  log::LogCapture capture;
  auto r = run(client.connect_service_pipe());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::string(kNotSystemOwned));
  EXPECT_TRUE(capture.contains("[vpn-ipc] Refusing service pipe: owner is not LocalSystem"));
  EXPECT_FALSE(run(client.is_pipe_connected()));
}

TEST_F(VpnIpcClientTest, MissingSocketCannotBeOpened) {
  VpnIpcOptions options;
  options.connector =
      std::make_shared<platform::service_pipe::UnixSocketPipeConnector>((dir_.path() / "none").string(), ::getuid());
  VpnIpcClient client(runtime_.executor(), options);
  auto r = run(client.connect_service_pipe());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Cannot connect to VPN service pipe: ")) << r.error();
}

TEST_F(VpnIpcClientTest, EventsFollowConnectAndDisconnect) {
  auto client = make_client();
  connect(client);
  auto events = run(client.take_event_receiver());
  ASSERT_TRUE(events);
  ASSERT_TRUE(run(client.send_request("connect", util::JsonValue{{"config", "client"}})).ok);
  std::vector<std::string> seen;
  while (seen.empty() || seen.back() != "tunnel-ready") {
    auto e = run(events->receive());
    ASSERT_TRUE(e);
    seen.push_back(e->event == "state" ? *e->state : e->event);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"connecting", "log", "log", "connected", "tunnel-ready"}));
  auto [state, ip] = run(client.request_status());
  EXPECT_EQ(state, "tunnel-ready");
  EXPECT_EQ(ip, "10.8.0.2");
  auto info = run(client.request_connection_info());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->gw4, "127.0.0.1");

  // A fresh channel replaces the taken one; the old consumer drains and ends.
  run(client.ensure_event_channel());
  ASSERT_TRUE(run(client.send_request("disconnect")).ok);
  EXPECT_FALSE(run(events->receive()));
  auto next = run(client.take_event_receiver());
  ASSERT_TRUE(next);
  auto e = run(next->receive());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->state, "disconnected");
}

TEST_F(VpnIpcClientTest, ServiceThatStaysDisconnecting) {
  auto client = make_client();
  connect(client);
  service_.set_stay_disconnecting(true);
  ASSERT_TRUE(run(client.send_request("connect", util::JsonValue{{"config", "client"}})).ok);
  ASSERT_TRUE(run(client.send_request("disconnect")).ok);
  EXPECT_EQ(run(client.request_status()).first, "disconnecting");
}

TEST_F(VpnIpcClientTest, StatsAndConnectionInfoNeedReadableData) {
  auto client = make_client();
  connect(client);
  auto stats = run(client.request_stats());
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->lastPacketReceived, 512);
  service_.script("get-stats", CommandScript().with_data(nlohmann::json{{"bytesIn", 1.5}}));
  EXPECT_FALSE(run(client.request_stats()));
  service_.script("get-connection-info", CommandScript().refuse("not connected"));
  EXPECT_FALSE(run(client.request_connection_info()));
  service_.script("get-status", CommandScript().refuse());
  EXPECT_EQ(run(client.request_status()).first, "disconnected");
}

}  // namespace
}  // namespace pallacor::vpn_ipc

namespace pallacor::vpn_ipc {
namespace {

// `n` events of one kind whose `member` holds `bytes` bytes, one a line.
std::string event_lines(std::size_t n, const std::string& kind, const std::string& member, std::size_t bytes) {
  const std::string line = nlohmann::json{{"event", kind}, {member, std::string(bytes, 'x')}}.dump() + "\n";
  std::string lines;
  for (std::size_t i = 0; i < n; ++i) lines += line;
  return lines;
}

// What one such event weighs in the queue.
std::size_t event_weight(const std::string& kind, const std::string& member, std::size_t bytes) {
  ServiceEvent e;
  e.event = kind;
  (member == "text" ? e.text : e.info) = std::string(bytes, 'x');
  return queued_event_bytes(e);
}

// The warnings about dropped events, in order.
std::vector<std::string> dropped_lines(const log::LogCapture& capture) {
  std::vector<std::string> lines;
  for (const auto& r : capture.records())
    if (r.message.starts_with("[vpn-ipc] Dropped")) lines.push_back(r.message);
  return lines;
}

std::string dropped_line(std::size_t total, std::string_view kinds) {
  return "[vpn-ipc] Dropped " + std::to_string(total) + " service events (" + std::string(kinds) +
         "): they came faster than they were read";
}

// A burst of the engine's log lines (and of kinds the client ignores) that
// nobody reads in time costs the surplus events, counted by kind in one
// warning once the queue has room again, never the service: the events that
// drive the tunnel still get through, in order.
TEST_F(VpnIpcClientTest, ABurstOfLogLinesIsTrimmedNotALostService) {
  auto client = make_client();
  connect(client);
  auto [drop_tx, drop_rx] = runtime::channel<PipeLost>();
  run(client.set_drop_notifier(std::move(drop_tx)));
  auto events = run(client.take_event_receiver());
  ASSERT_TRUE(events);
  log::LogCapture capture;

  const std::size_t text_bytes = 16 * 1024;
  const std::size_t fit = kMaxQueuedLogBytes / event_weight("log", "text", text_bytes);
  // The other kind weighs more than a log line, so none fits either.
  service_.send_raw(event_lines(fit + 100, "log", "text", text_bytes) + event_lines(3, "progress", "text", text_bytes) +
                    event_lines(1, "state", "state", 9) +
                    R"({"event":"web-auth","url":"https://sso.zelvo.test/device"})" + "\n");
  // The reply after the burst shows that the reader took it all.
  EXPECT_TRUE(run(client.send_request("get-status")).ok);
  EXPECT_TRUE(run(client.is_pipe_connected()));
  EXPECT_EQ(drop_rx.try_receive().error(), runtime::TryReceiveError::empty);

  std::size_t logs = 0;
  std::vector<std::string> others;
  while (auto e = events->try_receive()) {
    if (e->event == "log") {
      ++logs;
    } else {
      others.push_back(e->event);
    }
  }
  EXPECT_EQ(logs, fit);
  EXPECT_EQ(others, (std::vector<std::string>{"state", "web-auth"}));
  EXPECT_TRUE(dropped_lines(capture).empty()) << "counted until the burst is over";

  // The next log line finds room: the count is written, once.
  service_.send_raw(event_lines(1, "log", "text", 10));
  EXPECT_TRUE(run(client.send_request("get-status")).ok);
  EXPECT_TRUE(events->try_receive());
  EXPECT_EQ(dropped_lines(capture), std::vector<std::string>{dropped_line(103, "100 log, 3 of other kinds")});
  EXPECT_FALSE(capture.contains("dropping connection"));
}

// Bursts that follow each other within the window are counted exactly but
// written once, when the window ends, whether or not the service sends
// anything more; an exit, or the end of the connection, writes what is
// pending at once.
TEST_F(VpnIpcClientTest, EveryDroppedEventIsCountedAndWrittenWithoutWaitingForAnother) {
  auto client = make_client();
  connect(client);
  auto [drop_tx, drop_rx] = runtime::channel<PipeLost>();
  run(client.set_drop_notifier(std::move(drop_tx)));
  auto events = run(client.take_event_receiver());
  ASSERT_TRUE(events);
  log::LogCapture capture;

  // Events without text: their record fills the queue with few bytes on the
  // pipe.
  const std::size_t text_bytes = 0;
  const std::size_t fit = kMaxQueuedLogBytes / event_weight("log", "text", text_bytes);
  // The service sends `lines`, the client reads them all, then the consumer
  // catches up.
  auto service_sends = [&](const std::string& lines) {
    service_.send_raw(lines);
    ASSERT_TRUE(run(client.send_request("get-status")).ok);
    while (events->try_receive()) {
    }
  };
  auto burst = [&](std::size_t log_dropped, std::size_t others_dropped) {
    return event_lines(fit + log_dropped, "log", "text", text_bytes) +
           event_lines(others_dropped, "progress", "text", text_bytes);
  };
  const std::string one_line = event_lines(1, "log", "text", text_bytes);

  service_sends(burst(13, 0));
  service_sends(one_line);  // the burst is over
  EXPECT_EQ(dropped_lines(capture), std::vector<std::string>{dropped_line(13, "13 log")});

  // A second burst 3 s later, over as well: the window is still running.
  advance_and_settle(3s);
  service_sends(burst(250, 4));
  service_sends(one_line);
  advance_and_settle(56s);
  EXPECT_EQ(dropped_lines(capture).size(), 1u) << "one count a window";
  // The window ends: the count comes without another event.
  advance_and_settle(1s);
  EXPECT_EQ(dropped_lines(capture),
            (std::vector<std::string>{dropped_line(13, "13 log"), dropped_line(254, "250 log, 4 of other kinds")}));

  // At exit the pending count is written at once, and only once.
  service_sends(burst(5, 0));
  EXPECT_TRUE(run(client.flush_dropped_event_counts()));
  EXPECT_FALSE(run(client.flush_dropped_event_counts()));
  advance_and_settle(kDroppedEventsWindow);
  EXPECT_EQ(dropped_lines(capture).size(), 3u);
  EXPECT_EQ(dropped_lines(capture).back(), dropped_line(5, "5 log"));

  // So is a count pending when the connection ends.
  service_sends(burst(0, 7));
  service_.close_connections();
  auto lost = asio::co_spawn(runtime_.executor(), drop_rx.receive(), asio::use_future);
  ASSERT_EQ(lost.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(dropped_lines(capture).size(), 4u);
  EXPECT_EQ(dropped_lines(capture).back(), dropped_line(7, "7 of other kinds"));
}

// A service that floods the events that drive the tunnel faster than anyone
// reads them, both while a consumer holds the receiver and while nobody has
// taken it yet: past the bound it counts as lost.
TEST_F(VpnIpcClientTest, AFloodOfUnreadStateEventsIsALostService) {
  const std::size_t info_bytes = 64 * 1024;
  const std::size_t fit = kMaxQueuedEventBytes / event_weight("state", "info", info_bytes);
  for (const bool consumer : {true, false}) {
    SCOPED_TRACE(consumer ? "a consumer that does not keep up" : "nobody reads");
    auto client = make_client();
    connect(client);
    auto [drop_tx, drop_rx] = runtime::channel<PipeLost>();
    run(client.set_drop_notifier(std::move(drop_tx)));
    std::optional<EventReceiver> events;
    if (consumer) events = run(client.take_event_receiver());
    log::LogCapture capture;

    // A full queue is still a working service.
    service_.send_raw(event_lines(fit, "state", "info", info_bytes));
    EXPECT_TRUE(run(client.send_request("get-status")).ok);
    EXPECT_TRUE(run(client.is_pipe_connected()));

    service_.send_raw(event_lines(1, "state", "info", info_bytes));
    auto dropped = asio::co_spawn(runtime_.executor(), drop_rx.receive(), asio::use_future);
    ASSERT_EQ(dropped.wait_for(10s), std::future_status::ready) << "the flood must cost the connection";
    EXPECT_TRUE(dropped.get());
    EXPECT_FALSE(run(client.is_pipe_connected()));
    EXPECT_TRUE(
        capture.contains("[vpn-ipc] Service sent more than 4194304 bytes of unread events, dropping connection"));

    if (consumer) {
      // What was queued is still there to read, and no more.
      for (std::size_t i = 0; i < fit; ++i) ASSERT_TRUE(events->try_receive()) << i;
      EXPECT_FALSE(events->try_receive());
    } else {
      // The unread queue was thrown away: the next consumer starts empty.
      auto fresh = run(client.take_event_receiver());
      ASSERT_TRUE(fresh);
      EXPECT_EQ(fresh->try_receive().error(), runtime::TryReceiveError::empty);
    }
  }
}

}  // namespace
}  // namespace pallacor::vpn_ipc
