#include "vpn_ipc/vpn_ipc_client.h"

#include <unistd.h>

#include <array>
#include <variant>

#include "lib/log.h"
#include "util/utf8.h"
#include "vpn_ipc/client_state.h"
#include "vpn_ipc/incoming_line.h"
#include "vpn_ipc/line_framer.h"

namespace pallacor::vpn_ipc {

namespace asio = runtime::asio;
using platform::service_pipe::OpenError;
using platform::service_pipe::PipeStream;
using Shared = VpnIpcClient::Shared;

namespace {

constexpr std::size_t kLogExcerptChars = 200;
// A service that sends garbage in a loop must not rotate the log away: per
// connection at most this many warnings about unreadable lines per window.
constexpr std::size_t kUnreadableWarningsPerWindow = 10;
constexpr std::chrono::seconds kUnreadableWarningWindow{60};

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::target("zelvo_gateway_lib::vpn_ipc");
  return l;
}

// Makes a fresh event channel: its sender replaces the current one (the old
// sender is dropped, closing the old channel) and its receiver is kept.
void install_event_channel(Shared& s) {
  auto [tx, rx] = runtime::channel<ServiceEvent>(kMaxQueuedEventBytes, &queued_event_bytes);
  s.event_tx.store(std::make_shared<EventSender>(std::move(tx)));
  s.event_rx = std::move(rx);
}

asio::awaitable<void> ensure_event_channel_on(Shared& s) {
  auto guard = co_await s.event_rx_mu.lock();
  if (!s.event_rx) install_event_channel(s);
}

// One connection's writer: writes queued lines in order until the queue
// closes or a write fails.
asio::awaitable<void> pipe_writer_task(std::shared_ptr<Shared> s, ConnectionTag tag,
                                       runtime::ChannelReceiver<WriteItem> queue, std::shared_ptr<PipeStream> stream) {
  for (;;) {
    std::optional<WriteItem> item = co_await queue.receive();
    if (!item) co_return;
    auto written = co_await stream->write_all(item->line);
    if (written) {
      item->result.send(Expected<void>{});
      continue;
    }
    if (s->connected == tag) s->connected = 0;
    item->result.send(unexpected("Write error: " + written.error()));
    // Returning drops the queue: later sends see it closed, and items still
    // queued are discarded unwritten, which their senders see as dropped.
    co_return;
  }
}

// The reader's six end steps, each finished before the next.
// Only what belongs to this connection is cleared.
asio::awaitable<void> end_connection(std::shared_ptr<Shared> s, ConnectionTag tag) {
  if (s->connected == tag) s->connected = 0;
  std::optional<runtime::ChannelSender<WriteItem>> writer;
  {
    auto guard = co_await s->writer_mu.lock();
    if (s->writer_tag == tag) {
      writer = std::move(s->writer_tx);
      s->writer_tx.reset();
      s->writer_tag = 0;
    }
  }
  writer.reset();  // the writer task ends once its queue is empty
  {
    auto guard = co_await s->heartbeat_mu.lock();
    if (s->heartbeat && s->heartbeat_tag == tag) {
      s->heartbeat->abort();
      s->heartbeat.reset();
      s->heartbeat_tag = 0;
    }
  }
  {
    auto guard = co_await s->lease_mu.lock();
    if (s->lease_tag == tag) {
      s->lease.reset();
      s->lease_tag = 0;
    }
  }
  std::map<std::string, Waiter> orphans;
  for (auto it = s->pending.begin(); it != s->pending.end();) {
    if (it->second.connection == tag) {
      orphans.insert(s->pending.extract(it++));
    } else {
      ++it;
    }
  }
  for (auto& [id, waiter] : orphans) waiter.reply.send(client_reply(id, "", kConnectionClosed));
  {
    auto guard = co_await s->drop_mu.lock();
    if (s->drop_tx) s->drop_tx->send(PipeLost{tag});
  }
}

// The warnings about one connection's unreadable lines: the first few of
// each window are written, the rest only counted and summed up in one line
// when the next window opens or the connection ends.
class UnreadableLineLog {
 public:
  explicit UnreadableLineLog(const runtime::TimerClock& clock) : clock_(clock) {}
  UnreadableLineLog(const UnreadableLineLog&) = delete;
  UnreadableLineLog& operator=(const UnreadableLineLog&) = delete;

  void warn(std::string_view what, std::string_view text) {
    const auto now = clock_.now();
    if (logged_ == 0 || now - window_start_ >= kUnreadableWarningWindow) {
      flush();
      window_start_ = now;
      logged_ = 0;
    }
    if (logged_ == kUnreadableWarningsPerWindow) {
      ++suppressed_;
      return;
    }
    ++logged_;
    logger()->warn("[vpn-ipc] {} from service: {}", what, util::utf8_prefix(text, kLogExcerptChars));
  }

  void flush() {
    if (suppressed_ != 0) logger()->warn("[vpn-ipc] {} more unreadable lines from service not logged", suppressed_);
    suppressed_ = 0;
  }

 private:
  const runtime::TimerClock& clock_;
  runtime::TimerClock::time_point window_start_{};
  std::size_t logged_ = 0;
  std::size_t suppressed_ = 0;
};

// Only these events move the tunnel; the rest (the engine's log lines, kinds
// the client ignores) may be dropped when the queue is short of room.
bool drives_tunnel(const ServiceEvent& event) { return event.event == "state" || event.event == "web-auth"; }

// A service that sends events faster than they are read: the connection is
// dropped, and a queue that nobody has taken is thrown away with a fresh
// channel in its place, so nothing of the flood is kept.
asio::awaitable<void> on_event_queue_full(Shared& s) {
  logger()->error("[vpn-ipc] Service sent more than {} bytes of unread events, dropping connection",
                  kMaxQueuedEventBytes);
  std::optional<EventReceiver> unread;
  {
    auto guard = co_await s.event_rx_mu.lock();
    if (s.event_rx) {
      unread = std::move(s.event_rx);
      install_event_channel(s);
    }
  }
  // `unread` and its queued events go here, outside the lock.
}

// Routes one line: a reply to its waiter, an event into the event channel;
// the rest is dropped, with a log line where the service sent garbage.
// False when the connection must be dropped.
asio::awaitable<bool> handle_line(Shared& s, ConnectionTag tag, std::string_view raw, UnreadableLineLog& unreadable) {
  IncomingLine line = read_incoming_line(raw);
  switch (line.kind) {
    case IncomingLine::Kind::kBlank:
    case IncomingLine::Kind::kUnreadable:
      co_return true;
    case IncomingLine::Kind::kInvalidJson:
      unreadable.warn("Invalid JSON", line.text);
      co_return true;
    case IncomingLine::Kind::kUnknown:
      unreadable.warn("Unknown message", line.text);
      co_return true;
    case IncomingLine::Kind::kEvent: {
      // A closed channel (nobody consumes events) discards the event.
      auto tx = s.event_tx.load();
      if (!tx) co_return true;
      line.event->connection = tag;
      if (!drives_tunnel(*line.event)) {
        if (tx->queued_weight() + queued_event_bytes(*line.event) > kMaxQueuedLogBytes) {
          s.dropped_events->dropped(line.event->event);
          co_return true;
        }
        s.dropped_events->room_again();
      }
      if (tx->try_send(std::move(*line.event)) == runtime::SendOutcome::full) {
        co_await on_event_queue_full(s);
        co_return false;
      }
      co_return true;
    }
    case IncomingLine::Kind::kReply:
      break;
  }
  // No entry: the request gave up (time-out) or never existed.
  if (auto node = s.pending.extract(line.reply->id)) node.mapped().reply.send(std::move(*line.reply));
  co_return true;
}

// One connection's reader: frames lines, routes replies and events, and
// runs the end steps when the pipe ends.
asio::awaitable<void> pipe_reader_task(std::shared_ptr<Shared> s, ConnectionTag tag,
                                       std::shared_ptr<PipeStream> stream) {
  LineFramer framer;
  UnreadableLineLog unreadable(*s->options.clock);
  std::array<char, kReadChunkBytes> chunk{};
  for (;;) {
    auto n = co_await stream->read_some(chunk);
    if (!n) {
      logger()->warn("[vpn-ipc] Service connection error: {}", n.error());
      break;
    }
    if (*n == 0) {
      logger()->info("[vpn-ipc] Service connection closed");
      break;
    }
    if (!framer.append(std::string_view(chunk.data(), *n))) {
      logger()->error("[vpn-ipc] Service sent {} bytes with no newline (max {}), dropping connection",
                      framer.buffered(), kMaxLineBufferBytes);
      break;
    }
    bool keep = true;
    while (keep) {
      auto raw = framer.next_line();
      if (!raw) break;
      keep = co_await handle_line(*s, tag, *raw, unreadable);
    }
    if (!keep) break;
  }
  unreadable.flush();
  s->dropped_events->flush();
  stream->shut_down();
  co_await end_connection(s, tag);
}

}  // namespace

std::size_t queued_event_bytes(const ServiceEvent& event) {
  std::size_t bytes = sizeof(ServiceEvent) + event.event.size();
  for (const auto* text : {&event.state, &event.info, &event.name, &event.vpnIp, &event.text, &event.url})
    if (*text) bytes += (*text)->size();
  return bytes;
}

ServiceReply client_reply(std::string id, std::string reply, std::string_view error) {
  ServiceReply r;
  r.id = std::move(id);
  r.reply = std::move(reply);
  r.ok = false;
  r.error = std::string(error);
  return r;
}

VpnIpcClient::VpnIpcClient(asio::any_io_executor executor, VpnIpcOptions options)
    : s_(std::make_shared<Shared>(std::move(executor), std::move(options))) {
  if (!s_->options.connector) {
    s_->options.connector = platform::service_pipe::system_pipe_connector();
  }
  if (s_->options.process_id == 0) s_->options.process_id = static_cast<std::uint32_t>(::getpid());
  install_event_channel(*s_);
}

asio::awaitable<Expected<void>> VpnIpcClient::connect_service_pipe() {
  auto s = s_;
  auto serial = co_await s->connect_mu.lock();
  if (s->connected != 0) {
    co_await ensure_event_channel_on(*s);
    co_return Expected<void>{};
  }

  auto opened = co_await s->options.connector->open(s->executor);
  if (!opened) {
    const OpenError& e = opened.error();
    switch (e.kind) {
      case OpenError::Kind::kCannotOpen:
        co_return unexpected("Cannot connect to VPN service pipe: " + e.detail);
      case OpenError::Kind::kOwnerUnreadable:
        co_return unexpected("Cannot read VPN service pipe owner (error " + std::to_string(e.code) + ")");
      case OpenError::Kind::kNotSystemOwned:
        logger()->error("[vpn-ipc] Refusing service pipe: owner is not LocalSystem");
        co_return unexpected(std::string(kNotSystemOwned));
    }
  }
  std::shared_ptr<PipeStream> stream = std::move(*opened);
  const ConnectionTag tag = ++s->last_tag;

  // The writer queue goes in before the flag is raised, so a request that
  // sees the connection open always finds this connection's queue.
  auto [queue_tx, queue_rx] = runtime::channel<WriteItem>();
  {
    auto guard = co_await s->writer_mu.lock();
    s->writer_tx = std::move(queue_tx);
    s->writer_tag = tag;
  }
  // The event channel is renewed before the connection counts as open: a
  // consumer still draining events of an earlier connection then never
  // finds the pipe open while its own channel is still the current one.
  co_await ensure_event_channel_on(*s);
  s->connected = tag;

  runtime::spawn(s->executor, pipe_writer_task(s, tag, std::move(queue_rx), stream));
  runtime::spawn(s->executor, pipe_reader_task(s, tag, stream));
  logger()->info("[vpn-ipc] Connected to service pipe");
  co_return Expected<void>{};
}

asio::awaitable<bool> VpnIpcClient::is_pipe_connected() {
  auto s = s_;
  co_return s->connected != 0;
}

asio::awaitable<void> VpnIpcClient::ensure_event_channel() {
  auto s = s_;
  co_await ensure_event_channel_on(*s);
}

asio::awaitable<std::optional<EventReceiver>> VpnIpcClient::take_event_receiver() {
  auto s = s_;
  auto guard = co_await s->event_rx_mu.lock();
  std::optional<EventReceiver> rx = std::move(s->event_rx);
  s->event_rx.reset();
  co_return rx;
}

asio::awaitable<void> VpnIpcClient::set_drop_notifier(DropSender sender) {
  auto s = s_;
  std::optional<DropSender> previous;
  {
    auto guard = co_await s->drop_mu.lock();
    previous = std::move(s->drop_tx);
    s->drop_tx = std::move(sender);
  }
  // `previous` is dropped here, which ends the previous pipe-loss watcher.
}

asio::awaitable<ServiceReply> send_on_pipe(std::shared_ptr<Shared> s, std::string cmd, util::JsonValue params,
                                           ConnectionTag* carried_by) {
  using namespace asio::experimental::awaitable_operators;
  if (carried_by != nullptr) *carried_by = 0;
  if (s->connected == 0) co_return client_reply("0", cmd, kNotConnected);
  std::string id = std::to_string(s->next_id++);

  // Members in ascending byte order of their names (the JSON object is a
  // sorted map); the id and the command always win over parameters of the
  // same name, so a caller cannot break the pairing of replies.
  util::JsonValue request = params.is_object() ? std::move(params) : util::JsonValue::object();
  request["cmd"] = cmd;
  request["id"] = id;
  std::string line = util::to_text(request);
  line.push_back('\n');

  auto [reply_tx, reply_rx] = runtime::oneshot<ServiceReply>();
  s->pending[id] = Waiter{std::move(reply_tx), 0};

  std::optional<std::string> failure;
  ConnectionTag tag = 0;
  {
    // Held until the writer reports: one line in flight at a time, written in
    // the order requests obtain this lock.
    auto writer = co_await s->writer_mu.lock();
    if (!s->writer_tx) {
      failure = "Not connected";
    } else {
      tag = s->writer_tag;
      if (auto it = s->pending.find(id); it != s->pending.end()) it->second.connection = tag;
      auto [result_tx, result_rx] = runtime::oneshot<Expected<void>>();
      if (!s->writer_tx->send(WriteItem{std::move(line), std::move(result_tx)})) {
        failure = "Writer channel closed";
      } else {
        std::optional<Expected<void>> result = co_await result_rx.receive();
        if (!result) {
          failure = "Writer dropped";
        } else if (!*result) {
          failure = result->error();
        }
      }
    }
  }
  if (failure) {
    s->pending.erase(id);
    co_return client_reply(id, cmd, "Write error: " + *failure);
  }
  if (carried_by != nullptr) *carried_by = tag;

  const runtime::TimerClock& clock = *s->options.reply_clock;
  auto outcome = co_await (reply_rx.receive() || clock.wait_until(clock.now() + s->options.reply_timeout));
  if (outcome.index() == 0) {
    if (auto reply = std::get<0>(std::move(outcome))) co_return std::move(*reply);
    s->pending.erase(id);
    co_return client_reply(id, cmd, "Reply channel dropped");
  }
  s->pending.erase(id);
  co_return client_reply(id, cmd, kReplyTimeoutText);
}

asio::awaitable<bool> VpnIpcClient::flush_dropped_event_counts() {
  auto s = s_;
  co_return s->dropped_events->flush();
}

asio::awaitable<ServiceReply> VpnIpcClient::send_request(std::string cmd, util::JsonValue params) {
  co_return co_await send_on_pipe(s_, std::move(cmd), std::move(params), nullptr);
}

asio::awaitable<ServiceReply> VpnIpcClient::send_request(std::string cmd, util::JsonValue params,
                                                         ConnectionTag* carried_by) {
  co_return co_await send_on_pipe(s_, std::move(cmd), std::move(params), carried_by);
}

asio::awaitable<std::pair<std::string, std::optional<std::string>>> VpnIpcClient::request_status() {
  ServiceReply reply = co_await send_request("get-status");
  co_return std::pair{reply.state.value_or("disconnected"), std::move(reply.vpnIp)};
}

asio::awaitable<std::optional<VpnStats>> VpnIpcClient::request_stats() {
  ServiceReply reply = co_await send_request("get-stats");
  if (!reply.ok || !reply.data) co_return std::nullopt;
  auto stats = read_vpn_stats(*reply.data);
  if (!stats) co_return std::nullopt;
  co_return *stats;
}

asio::awaitable<std::optional<VpnConnInfo>> VpnIpcClient::request_connection_info() {
  ServiceReply reply = co_await send_request("get-connection-info");
  if (!reply.ok || !reply.data) co_return std::nullopt;
  auto info = read_vpn_conn_info(*reply.data);
  if (!info) co_return std::nullopt;
  co_return *info;
}

}  // namespace pallacor::vpn_ipc
