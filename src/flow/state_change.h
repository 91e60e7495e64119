// "gateway:state-change": tells the web interface which screen to show, who
// is signed in and which error to show. Each member is written only when set;
// user and error may also be set to null (nobody signed in / clear the error).
#pragma once

#include <optional>
#include <string>

#include "lib/app_handle.h"
#include "util/json.h"

namespace pallacor::flow {

inline constexpr std::string_view kStateChangeEvent = "gateway:state-change";

struct StateChange {
  std::optional<std::string> screen;  // "login", "preflight", "connecting", "dashboard", "disconnecting"
  // Absent: no change. Set to a null JSON value: nobody is signed in.
  // Otherwise the signed-in user's record.
  std::optional<util::JsonRecord> user;
  // Absent: no change. nullopt inside: clear the error shown.
  std::optional<std::optional<std::string>> error;
};

util::JsonRecord to_json_record(const StateChange& change);

// The result text of `get_state`.
std::string state_change_to_json(const StateChange& change);

// Emits "gateway:state-change" with the notice's JSON; delivery failures are
// ignored. Any thread.
void emit_state_change(lib::AppHandle& app, const StateChange& change);

}  // namespace pallacor::flow
