/*
 * Gathers drops in two counters and turns them into one warning. The first drop of a batch arms a
 * timer; the timer, a flush or a late enough room_again then writes the batch, which zeroes the
 * counters and starts a new window.
 */
#include "vpn_ipc/dropped_events.h"

#include <string>

#include "lib/log.h"

namespace pallacor::vpn_ipc {

namespace asio = runtime::asio;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::target("zelvo_gateway_lib::vpn_ipc");
  return l;
}

}  // namespace

DroppedEvents::DroppedEvents(asio::any_io_executor executor, const runtime::TimerClock& clock)
    : executor_(std::move(executor)), clock_(clock) {}

void DroppedEvents::dropped(std::string_view kind) {
  if (log_ == 0 && other_ == 0) {
    // Set before window_end() reads it. The task holds a shared reference, so the object must be
    // owned by a shared_ptr and lives until the timer ends.
    first_pending_ = clock_.now();
    timer_ = runtime::spawn(executor_, write_at_window_end(shared_from_this(), window_end()));
  }
  ++(kind == "log" ? log_ : other_);
}

void DroppedEvents::room_again() {
  if (log_ == 0 && other_ == 0) return;
  if (last_written_ && clock_.now() - *last_written_ < kDroppedEventsWindow) return;  // the timer writes it
  flush();
}

bool DroppedEvents::flush() {
  if (log_ == 0 && other_ == 0) return false;
  // Left running, the old timer would write the next batch too early.
  timer_.abort();
  timer_ = {};
  write();
  return true;
}

runtime::TimerClock::time_point DroppedEvents::window_end() const {
  // Last written at 100 s: a first drop at 130 s is written at 160 s, one at 200 s at 260 s.
  if (last_written_ && *last_written_ + kDroppedEventsWindow > first_pending_)
    return *last_written_ + kDroppedEventsWindow;
  return first_pending_ + kDroppedEventsWindow;
}

asio::awaitable<void> DroppedEvents::write_at_window_end(std::shared_ptr<DroppedEvents> self,
                                                         runtime::TimerClock::time_point due) {
  co_await self->clock_.wait_until(due);
  self->timer_ = {};
  if (self->log_ != 0 || self->other_ != 0) self->write();
}

void DroppedEvents::write() {
  std::string kinds;
  if (log_ != 0) kinds = fmt::format("{} log", log_);
  // Gives "3 log, 2 of other kinds", or "2 of other kinds" without the comma when no log line was
  // dropped.
  if (other_ != 0) kinds += fmt::format("{}{} of other kinds", kinds.empty() ? "" : ", ", other_);
  logger()->warn("[vpn-ipc] Dropped {} service events ({}): they came faster than they were read", log_ + other_,
                 kinds);
  log_ = 0;
  other_ = 0;
  last_written_ = clock_.now();
}

}  // namespace pallacor::vpn_ipc
