// How event-loop code gets work done that only a runtime task may do (take
// one of the runtime's async locks): it hands the work over and returns at
// once, and hears of its end through a call posted back to the event loop.
// The event-loop thread must never wait for such work: runtime tasks wait
// for the event loop (every window and tray operation does), so a task that
// holds the lock, or merely runs ahead of the handed-over work, would wait
// for a thread that waits for it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>

#include "lib/app_handle.h"

namespace pallacor::lib {

// Spawns `work` on `runtime` and returns without waiting. Once it has ended,
// `done` runs on the event-loop thread (through AppHandle::post) with true
// when the work completed, false when it threw or was dropped unrun (the
// runtime stopped). Nothing is posted when the application is gone by then.
void hand_to_runtime(const std::shared_ptr<AppHandle>& app, boost::asio::any_io_executor runtime,
                     boost::asio::awaitable<void> work, std::function<void(bool completed)> done = {});

}  // namespace pallacor::lib
