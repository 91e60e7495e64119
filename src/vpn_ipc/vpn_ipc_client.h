// The client's end of the VPN service pipe: one JSON object per line in
// both directions. It opens the pipe (only when the system account owns the
// service end), numbers and writes requests in FIFO order, hands each reply
// to the request waiting for it, queues the service's unsolicited events,
// signals the loss of the pipe, and holds the service lease with its
// heartbeat. It never reconnects by itself: callers ask is_pipe_connected()
// and call connect_service_pipe() when needed.
//
// Copies share all state (the reader, writer and heartbeat tasks hold
// copies). Every operation runs on the runtime's single-threaded executor.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/service_pipe/service_pipe.h"
#include "runtime/asio.h"
#include "runtime/channel.h"
#include "runtime/timer_clock.h"
#include "util/expected.h"
#include "util/json.h"
#include "version/version.h"
#include "vpn_ipc/records.h"

namespace pallacor::vpn_ipc {

inline constexpr std::chrono::seconds kReplyTimeout{10};     // per request, from the finished write
inline constexpr std::chrono::seconds kHeartbeatPeriod{10};  // lease keep-alive
inline constexpr std::string_view kAppVersion = kVersion;    // sent with "hello"
// Service events waiting unread, weighed by queued_event_bytes. A tunnel
// engine writes hundreds of log lines around a connect while the client is
// busy with it, so the engine's log lines (and every other kind that does not
// drive the tunnel) are queued only while the unread events weigh less than
// kMaxQueuedLogBytes: the surplus is dropped and counted, and the rest of the
// room stays free for the events that drive the tunnel ("state", "web-auth").
// Only a service whose unread events pass kMaxQueuedEventBytes all the same
// is treated as lost.
inline constexpr std::size_t kMaxQueuedEventBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxQueuedLogBytes = kMaxQueuedEventBytes / 2;

// Texts that reach callers in client-made replies.
inline constexpr std::string_view kNotConnected = "Not connected to VPN service";
inline constexpr std::string_view kReplyTimeoutText = "Service reply timeout";
inline constexpr std::string_view kConnectionClosed = "Service connection closed";
inline constexpr std::string_view kNotSystemOwned = "VPN service pipe is not owned by LocalSystem";

// Each opened pipe connection gets a number of its own, from 1 up; 0 is
// none. Events carry the number of the connection that delivered them, and
// the loss of a pipe the number of the one lost, so that a consumer can
// tell a late word of a lost pipe from one of the pipe in use.
using ConnectionTag = std::uint64_t;

using EventSender = runtime::ChannelSender<ServiceEvent>;
using EventReceiver = runtime::ChannelReceiver<ServiceEvent>;
struct PipeLost {
  ConnectionTag connection = 0;  // the pipe connection that ended
};
using DropSender = runtime::ChannelSender<PipeLost>;
using DropReceiver = runtime::ChannelReceiver<PipeLost>;

struct VpnIpcOptions {
  // The service channel; none takes the system's (the root-owned socket).
  std::shared_ptr<platform::service_pipe::PipeConnector> connector;
  std::chrono::steady_clock::duration reply_timeout = kReplyTimeout;
  std::chrono::steady_clock::duration heartbeat_period = kHeartbeatPeriod;
  std::uint32_t process_id = 0;  // "app_pid" of "hello"; 0 takes this process's id
  // The heartbeat's schedule and the windows of the warnings about unreadable
  // lines and dropped events.
  const runtime::TimerClock* clock = &runtime::system_timer_clock();
  const runtime::TimerClock* reply_clock = &runtime::system_timer_clock();  // each reply's time-out
};

// What one unread event counts against the bounds above: its texts and the
// record that holds them.
std::size_t queued_event_bytes(const ServiceEvent& event);

class VpnIpcClient {
 public:
  // Makes the first service-event channel. `executor` is the runtime's.
  VpnIpcClient(runtime::asio::any_io_executor executor, VpnIpcOptions options);

  // Opens the pipe and starts the connection's reader and writer tasks; on an
  // open connection only ensures an event channel. Concurrent calls are
  // serialised, so at most one pipe is opened.
  runtime::asio::awaitable<Expected<void>> connect_service_pipe();
  runtime::asio::awaitable<bool> is_pipe_connected();
  // Makes a new event channel when the last receiver was taken; the old
  // channel closes, so its consumer ends after draining it (its senders are
  // gone: what it still holds came before the new channel). The channel is
  // bounded as kMaxQueuedEventBytes says: past that the reader drops the
  // connection (pipe lost), and throws away the queue when nobody has taken
  // its receiver.
  runtime::asio::awaitable<void> ensure_event_channel();
  runtime::asio::awaitable<std::optional<EventReceiver>> take_event_receiver();
  // Installs the pipe-loss sender, dropping (and so closing) the previous.
  runtime::asio::awaitable<void> set_drop_notifier(DropSender sender);

  // Never fails as a call: a request that is not delivered or not answered
  // comes back as a reply with ok false and the reason in error.
  runtime::asio::awaitable<ServiceReply> send_request(std::string cmd,
                                                      util::JsonValue params = util::JsonValue::object());
  // The same, also telling which pipe connection carried the request (0
  // when none did).
  runtime::asio::awaitable<ServiceReply> send_request(std::string cmd, util::JsonValue params,
                                                      ConnectionTag* carried_by);
  // The service's state ("disconnected" when the request failed) and address.
  runtime::asio::awaitable<std::pair<std::string, std::optional<std::string>>> request_status();
  runtime::asio::awaitable<std::optional<VpnStats>> request_stats();
  runtime::asio::awaitable<std::optional<VpnConnInfo>> request_connection_info();

  // Writes the count of the events dropped since the last count now, instead
  // of when the burst is over or its window ends; false when none were. For
  // the exit, which would otherwise lose it.
  runtime::asio::awaitable<bool> flush_dropped_event_counts();

  // Lease and heartbeat.
  runtime::asio::awaitable<Expected<HelloReply>> send_hello();
  runtime::asio::awaitable<Expected<void>> cleanup_stale();
  runtime::asio::awaitable<Expected<void>> release_lease();
  runtime::asio::awaitable<std::optional<std::string>> current_lease_id();
  runtime::asio::awaitable<bool> heartbeat_alive();

  struct Shared;

 private:
  std::shared_ptr<Shared> s_;
};

}  // namespace pallacor::vpn_ipc
