// The state that all copies of one VpnIpcClient share, and the helpers the
// request path and the lease path both use. Internal to vpn_ipc.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "runtime/async_mutex.h"
#include "runtime/channel.h"
#include "runtime/oneshot.h"
#include "runtime/task_handle.h"
#include "vpn_ipc/dropped_events.h"
#include "vpn_ipc/vpn_ipc_client.h"

namespace pallacor::vpn_ipc {

// The slots that belong to one pipe connection (the connected flag, the
// writer queue, the waiting requests, the lease and its heartbeat) carry
// the number of the connection that filled them (ConnectionTag), so that
// the end steps of a connection that is gone never clear what a newer
// connection installed.

struct WriteItem {
  std::string line;  // the complete request line, line feed included
  runtime::OneshotSender<Expected<void>> result;
};

struct Waiter {
  runtime::OneshotSender<ServiceReply> reply;
  ConnectionTag connection = 0;  // set once the line is queued on a connection
};

struct VpnIpcClient::Shared {
  Shared(runtime::asio::any_io_executor ex, VpnIpcOptions opts)
      : executor(std::move(ex)),
        options(std::move(opts)),
        dropped_events(std::make_shared<DroppedEvents>(executor, *options.clock)) {}

  runtime::asio::any_io_executor executor;
  VpnIpcOptions options;
  // Counts what every connection's reader dropped; written on its own
  // schedule, so it outlives the connections.
  std::shared_ptr<DroppedEvents> dropped_events;

  // Held through a whole connect_service_pipe: two callers never both open.
  runtime::AsyncMutex connect_mu;
  ConnectionTag last_tag = 0;  // under connect_mu

  // The three below are read and written only on the runtime thread and
  // never across an await, so the thread itself serialises them: a request
  // takes no lock for them.
  ConnectionTag connected = 0;
  std::map<std::string, Waiter> pending;
  std::uint64_t next_id = 1;

  // Loaded by the reader for every event; replaced by ensure_event_channel.
  std::atomic<std::shared_ptr<EventSender>> event_tx;
  runtime::AsyncMutex event_rx_mu;
  std::optional<EventReceiver> event_rx;

  runtime::AsyncMutex writer_mu;
  std::optional<runtime::ChannelSender<WriteItem>> writer_tx;
  ConnectionTag writer_tag = 0;

  runtime::AsyncMutex drop_mu;
  std::optional<DropSender> drop_tx;

  runtime::AsyncMutex lease_mu;
  std::optional<std::string> lease;
  ConnectionTag lease_tag = 0;

  runtime::AsyncMutex heartbeat_mu;
  std::optional<runtime::TaskHandle> heartbeat;
  ConnectionTag heartbeat_tag = 0;
};

// A reply the client makes itself for a request that was not delivered or
// not answered.
ServiceReply client_reply(std::string id, std::string reply, std::string_view error);

// send_request, also telling which connection carried the line (0 when
// none did).
runtime::asio::awaitable<ServiceReply> send_on_pipe(std::shared_ptr<VpnIpcClient::Shared> s, std::string cmd,
                                                    util::JsonValue params, ConnectionTag* carried_by);

}  // namespace pallacor::vpn_ipc
