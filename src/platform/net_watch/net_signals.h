// The operating system's word that the network configuration changed
// (links, addresses, routes), and the uplink question asked after it.
#pragma once

#include <memory>
#include <string>

#include "util/expected.h"

namespace pallacor::platform::net_watch {

// Change notifications, read on the watcher's own thread.
class ChangeSignals {
 public:
  virtual ~ChangeSignals() = default;
  // Blocks until at least one notification arrived; false when no more can
  // ever come (the source is gone).
  virtual bool wait() = 0;
  // Takes every notification already waiting, without blocking.
  virtual void drain() = 0;
};

// Whether the machine has a network uplink: an interface that is up, is
// neither loopback nor a tunnel, and carries a default route. Blocking. A
// list that cannot be read counts as an uplink, so an unreadable state
// never reports an outage.
class UplinkProbe {
 public:
  virtual ~UplinkProbe() = default;
  virtual bool has_uplink() = 0;
};

// The machine's notifications; an error text when they cannot be had.
Expected<std::unique_ptr<ChangeSignals>> system_change_signals();
std::unique_ptr<UplinkProbe> system_uplink_probe();

}  // namespace pallacor::platform::net_watch
