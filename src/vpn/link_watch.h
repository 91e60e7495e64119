// The link-telemetry task's decisions, as arithmetic over what it observes:
// packet ages from the service, uplink notifications from the network
// watcher and the connected ticks. No I/O: the task feeds it and acts on its
// answers, so every rule can be walked through in a test.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace pallacor::vpn {

// More than this many milliseconds without a received packet interrupts the
// link (exactly this many does not).
inline constexpr std::int64_t kNoPacketsLimitMs = 20'000;
// Countdown values after a session read: the gateway gave nothing usable
// (ask again in about 30 s) or a public address (about 60 s).
inline constexpr std::uint32_t kSessionRecheckKeptTicks = 3;
inline constexpr std::uint32_t kSessionRecheckAdoptedTicks = 6;

// The service's packet age in 1/1024 s as whole milliseconds, rounded toward
// zero. Computed in 128 bits: the value comes from another process and any
// 64-bit value must give its true quotient, never an overflow.
std::int64_t packet_age_ms(std::int64_t raw_1024ths);

class LinkWatch {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  enum class Step {
    none,
    interrupt_no_packets,   // "No packets for 20000 ms"
    interrupt_uplink_gone,  // the uplink went away while connected
    restore,                // packets flow again
  };

  struct PacketCheck {
    bool sample = false;             // record a link sample
    std::optional<std::int64_t> ms;  // its value; none for an unknown age
    Step step = Step::none;
  };

  // A tick or notification found the tunnel not connected: forget the link
  // state (the tick counter stays where it is).
  void not_connected();

  // A change notification while connected; `uplink` is the watcher's flag.
  Step uplink_changed(bool uplink, Instant now);

  // A tick's "get-stats" answer: the raw packet age, or nothing when the
  // request failed (then only the fifth-tick work follows).
  PacketCheck packet_check(std::optional<std::int64_t> last_packet_raw, Instant now);

  // Counts a connected tick; true on every fifth one.
  bool fifth_tick();
  // Whether this fifth tick re-reads the session.
  bool session_due() const { return session_checks_ && countdown_ == 0; }
  // The gateway has no session call, or the sign-in lost its tokens: no
  // more session reads on this connection.
  void stop_session_checks() { session_checks_ = false; }
  // After a session read: `kept` is what wan_ip_from_server answered.
  void session_read(bool kept) { countdown_ = kept ? kSessionRecheckKeptTicks : kSessionRecheckAdoptedTicks; }
  // The last step of every fifth tick.
  void count_down() {
    if (countdown_ > 0) --countdown_;
  }

  bool interrupted() const { return interrupted_; }

 private:
  std::optional<Instant> uplink_lost_at_;
  bool interrupted_ = false;
  std::uint32_t ticks_ = 0;
  std::uint32_t countdown_ = 0;
  bool session_checks_ = true;
};

}  // namespace pallacor::vpn
