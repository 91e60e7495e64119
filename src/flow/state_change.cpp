/*
 * Turns a change notice into a JSON object that holds just the members that are set, and emits its
 * text as an event.
 */
#include "flow/state_change.h"

namespace pallacor::flow {

util::JsonRecord to_json_record(const StateChange& change) {
  util::JsonRecord j = util::JsonRecord::object();
  if (change.screen) j["screen"] = *change.screen;
  if (change.user) j["user"] = *change.user;
  // Two levels: an empty outer optional writes nothing, an empty inner one writes null.
  if (change.error) j["error"] = *change.error ? util::JsonRecord(**change.error) : util::JsonRecord(nullptr);
  return j;
}

std::string state_change_to_json(const StateChange& change) { return util::to_text(to_json_record(change)); }

void emit_state_change(lib::AppHandle& app, const StateChange& change) {
  (void)app.emit(kStateChangeEvent, state_change_to_json(change));
}

}  // namespace pallacor::flow
