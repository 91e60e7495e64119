// The network watcher: tells the link-telemetry task at once when the
// machine loses or regains its uplink, instead of waiting for the packet
// limit. It runs on its own thread for the rest of the process, started by
// the first link-telemetry task.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/net_watch/net_signals.h"
#include "runtime/notify.h"

namespace pallacor::net_watch {

// A burst of notifications (one cable pulled touches several interfaces)
// is gathered for this long and evaluated once.
inline constexpr std::chrono::milliseconds kBurstPause{300};

struct NetWatchState {
  explicit NetWatchState(bool first) : uplink(first) {}
  std::atomic<bool> uplink;  // written by the watcher thread only
  runtime::Notify changed;   // wakes the tasks waiting at that moment
};

using Pause = std::function<void(std::chrono::milliseconds)>;

// The watcher thread's body: after each burst, one uplink evaluation; a
// changed answer is logged, recorded and announced. Returns when the signal
// source ends.
void net_watch_loop(platform::net_watch::ChangeSignals& signals, platform::net_watch::UplinkProbe& probe,
                    NetWatchState& state, const Pause& pause);

// Evaluates the uplink, then starts the "net-watch" thread over `signals`
// (which may be an error: then no change ever comes, with a warning).
std::shared_ptr<NetWatchState> start_net_watch(Expected<std::unique_ptr<platform::net_watch::ChangeSignals>> signals,
                                               std::shared_ptr<platform::net_watch::UplinkProbe> probe, Pause pause);

// The process's one watcher over the machine's notifications and uplink
// probe, started at the first call and kept for the rest of the process;
// every later call gets the same state. Blocking on the first call (the
// first uplink evaluation): call it from the blocking pool.
std::shared_ptr<NetWatchState> process_net_watch();

}  // namespace pallacor::net_watch
