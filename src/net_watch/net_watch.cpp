#include "net_watch/net_watch.h"

#include <pthread.h>

#include <exception>
#include <thread>

#include "lib/connection_log.h"
#include "lib/log.h"

namespace pallacor::net_watch {

namespace {
std::shared_ptr<spdlog::logger> logger() { return log::target("zelvo_gateway_lib::net_watch"); }
}  // namespace

void net_watch_loop(platform::net_watch::ChangeSignals& signals, platform::net_watch::UplinkProbe& probe,
                    NetWatchState& state, const Pause& pause) {
  while (signals.wait()) {
    pause(kBurstPause);
    signals.drain();
    const bool now = probe.has_uplink();
    const bool before = state.uplink.exchange(now);
    if (now == before) continue;
    const char* word = now ? "back" : "gone";
    logger()->info("[net] uplink {}", word);
    lib::connection_log().log_event("os_network", std::string("uplink ") + word);
    state.changed.notify_waiters();
  }
}

std::shared_ptr<NetWatchState> start_net_watch(Expected<std::unique_ptr<platform::net_watch::ChangeSignals>> signals,
                                               std::shared_ptr<platform::net_watch::UplinkProbe> probe, Pause pause) {
  auto state = std::make_shared<NetWatchState>(probe->has_uplink());
  if (!signals) {
    logger()->warn("[net] OS network events unavailable: {}", signals.error());
    return state;
  }
  try {
    // Runs for the rest of the process: the kernel's notifications need a
    // reader that never gives its thread back, so it does not take one from
    // the blocking pool.
    std::thread([source = std::shared_ptr<platform::net_watch::ChangeSignals>(std::move(*signals)),
                 probe = std::move(probe), state, pause = std::move(pause)] {
      pthread_setname_np(pthread_self(), "net-watch");
      try {
        net_watch_loop(*source, *probe, *state, pause);
      } catch (const std::exception& e) {
        logger()->warn("[net] network watcher ended: {}", e.what());
      }
    }).detach();
  } catch (const std::exception& e) {
    logger()->warn("[net] OS network events unavailable: {}", e.what());
  }
  return state;
}

std::shared_ptr<NetWatchState> process_net_watch() {
  // A function-local static: concurrent first calls from two pool threads
  // wait for one start instead of starting two watcher threads.
  static const std::shared_ptr<NetWatchState> state =
      start_net_watch(platform::net_watch::system_change_signals(), platform::net_watch::system_uplink_probe(),
                      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
  return state;
}

}  // namespace pallacor::net_watch
