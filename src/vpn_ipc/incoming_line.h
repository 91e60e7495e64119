// What one line from the service is: a reply, an event, or something the
// reader drops (with or without a log line).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vpn_ipc/records.h"

namespace pallacor::vpn_ipc {

struct IncomingLine {
  enum class Kind {
    kBlank,        // only white space: skipped silently
    kInvalidJson,  // logged
    kUnknown,      // valid JSON, neither reply nor event: logged
    kUnreadable,   // claims to be a reply or an event but does not read as one: dropped silently
    kReply,
    kEvent,
  };
  Kind kind = Kind::kBlank;
  std::string text;  // the line after UTF-8 repair and trimming
  std::optional<ServiceReply> reply;
  std::optional<ServiceEvent> event;
};

// Repairs invalid UTF-8 (U+FFFD), trims Unicode white space, parses and
// routes one line given without its line feed.
IncomingLine read_incoming_line(std::string_view raw);

}  // namespace pallacor::vpn_ipc
