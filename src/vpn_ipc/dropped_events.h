// The count of the service events that the reader dropped because the event
// queue had no room for them (every kind but those that drive the tunnel can
// be dropped). Every dropped event is counted, by kind, and the count is
// written in one warning:
//   - when the burst is over (an event finds room again), unless a count was
//     written less than a window ago;
//   - otherwise by a timer on the client's clock: when that window ends, or a
//     window after the first drop when none was running (a burst after which
//     the service goes quiet), so a count never waits for another event;
//   - at once when asked (a connection ends, the process exits).
// So a service that keeps the queue full, or alternates dropped and kept
// lines, costs at most one line a window besides the forced ones.
// Runtime thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "runtime/asio.h"
#include "runtime/task_handle.h"
#include "runtime/timer_clock.h"

namespace pallacor::vpn_ipc {

inline constexpr std::chrono::seconds kDroppedEventsWindow{60};

class DroppedEvents : public std::enable_shared_from_this<DroppedEvents> {
 public:
  // `clock`: the client's, on which the timer waits; `executor`: the
  // runtime's, where the timer runs.
  DroppedEvents(runtime::asio::any_io_executor executor, const runtime::TimerClock& clock);
  DroppedEvents(const DroppedEvents&) = delete;
  DroppedEvents& operator=(const DroppedEvents&) = delete;

  // One event of `kind` did not fit.
  void dropped(std::string_view kind);
  // An event that could have been dropped fitted: a burst is over.
  void room_again();
  // Writes the pending count now; false when nothing was pending.
  bool flush();

 private:
  static runtime::asio::awaitable<void> write_at_window_end(std::shared_ptr<DroppedEvents> self,
                                                            runtime::TimerClock::time_point due);
  // When the timer writes the pending count: the end of the window of the
  // last count written, or a window after the first drop.
  runtime::TimerClock::time_point window_end() const;
  void write();

  runtime::asio::any_io_executor executor_;
  const runtime::TimerClock& clock_;
  std::uint64_t log_ = 0;    // the engine's "log" lines
  std::uint64_t other_ = 0;  // every other kind
  runtime::TimerClock::time_point first_pending_{};
  std::optional<runtime::TimerClock::time_point> last_written_;
  runtime::TaskHandle timer_;  // armed while a count is pending
};

}  // namespace pallacor::vpn_ipc
