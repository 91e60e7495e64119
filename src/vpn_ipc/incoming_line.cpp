/*
 * Sorts a line in stages: blank, not JSON, then by which keys the object has. Keys alone pick the
 * route; the record reader then decides whether the content holds up, and a failure there does not
 * try another route.
 */
#include "vpn_ipc/incoming_line.h"

#include "util/trim.h"
#include "util/utf8.h"

namespace pallacor::vpn_ipc {

IncomingLine read_incoming_line(std::string_view raw) {
  IncomingLine out;
  const std::string repaired = util::utf8_lossy(raw);
  out.text = std::string(util::trim_white_space(repaired));
  // The kind is still the default kBlank here.
  if (out.text.empty()) return out;

  auto node = util::read_json_tree(out.text, kRecordParseOptions);
  if (!node) {
    out.kind = IncomingLine::Kind::kInvalidJson;
    return out;
  }
  const bool is_object = node->kind() == util::JsonKind::kObject;
  // Tested first, so an object with "id", "reply" and "event" is a reply.
  if (is_object && node->find("id") != nullptr && node->find("reply") != nullptr) {
    auto reply = read_service_reply(*node);
    out.kind = reply ? IncomingLine::Kind::kReply : IncomingLine::Kind::kUnreadable;
    if (reply) out.reply = std::move(*reply);
  } else if (is_object && node->find("event") != nullptr) {
    auto event = read_service_event(*node);
    out.kind = event ? IncomingLine::Kind::kEvent : IncomingLine::Kind::kUnreadable;
    if (event) out.event = std::move(*event);
  } else {
    out.kind = IncomingLine::Kind::kUnknown;
  }
  return out;
}

}  // namespace pallacor::vpn_ipc
