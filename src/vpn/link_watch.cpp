#include "vpn/link_watch.h"

namespace pallacor::vpn {

std::int64_t packet_age_ms(std::int64_t raw_1024ths) {
  // |raw| * 1000 / 1024 is below |raw|, so the quotient always fits.
  return static_cast<std::int64_t>(static_cast<__int128>(raw_1024ths) * 1000 / 1024);
}

void LinkWatch::not_connected() {
  uplink_lost_at_.reset();
  interrupted_ = false;
}

LinkWatch::Step LinkWatch::uplink_changed(bool uplink, Instant now) {
  // A network change makes the next fifth tick re-read the session.
  countdown_ = 0;
  if (uplink) return Step::none;
  uplink_lost_at_ = now;
  if (interrupted_) return Step::none;
  interrupted_ = true;
  return Step::interrupt_uplink_gone;
}

LinkWatch::PacketCheck LinkWatch::packet_check(std::optional<std::int64_t> last_packet_raw, Instant now) {
  PacketCheck out;
  if (!last_packet_raw) return out;
  out.sample = true;
  if (*last_packet_raw < 0) return out;
  const std::int64_t ms = packet_age_ms(*last_packet_raw);
  out.ms = ms;
  const bool no_packets = ms > kNoPacketsLimitMs;

  if (uplink_lost_at_) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *uplink_lost_at_).count();
    if (ms >= elapsed) {
      // Nothing has arrived since the uplink went: the link is down now,
      // without waiting for the packet limit.
      if (!interrupted_) {
        interrupted_ = true;
        out.step = Step::interrupt_no_packets;
      }
      return out;
    }
    uplink_lost_at_.reset();
  }
  if (no_packets == interrupted_) return out;
  interrupted_ = no_packets;
  out.step = no_packets ? Step::interrupt_no_packets : Step::restore;
  return out;
}

bool LinkWatch::fifth_tick() {
  ++ticks_;
  return ticks_ % 5 == 0;
}

}  // namespace pallacor::vpn
