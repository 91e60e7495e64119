// The page side of the command channel: the page posts one JSON message per
// call, {"id": <integer>, "cmd": <name>, "args": <object>}; the bridge checks
// the call against the access list, runs the shell's own host operations,
// hands application commands to the dispatcher and answers every call once.
// It touches no window system object itself: the shell gives it the host
// operations and the way replies reach the page.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_context/app_context.h"
#include "commands/command_call.h"

namespace pallacor::app_context {

inline constexpr std::string_view kPageOrigin = "pallacor://localhost/";

struct BridgeMessage {
  std::int64_t id = 0;
  std::string cmd;
  nlohmann::json args = nlohmann::json::object();
};

// Nothing for a message that is not such an object.
std::optional<BridgeMessage> parse_bridge_message(std::string_view text);

// The answer to a message that parse_bridge_message refuses but whose
// top-level integer "id" can still be read (bridge_message_id).
inline constexpr std::string_view kMalformedMessage = "malformed message";
std::optional<std::int64_t> bridge_message_id(std::string_view text);

// The window operations open to the page.
class HostOperations {
 public:
  virtual ~HostOperations() = default;
  virtual void close_window() = 0;
  virtual void minimize_window() = 0;
  virtual void start_dragging() = 0;
  virtual void toggle_maximize() = 0;
};

class CommandBridge {
 public:
  // `send_reply(id, ok, json)` delivers an answer to the page; it may be
  // called from any thread (the dispatcher answers from runtime tasks).
  using ReplySender = std::function<void(std::int64_t id, bool ok, std::string json)>;

  CommandBridge(const AppContext& context, commands::InvokeHandler invoke, HostOperations& host,
                ReplySender send_reply);

  // One message from the page currently showing `page_uri` in window `window_label`.
  void on_message(std::string_view text, std::string_view page_uri, std::string_view window_label);

  // Whether the page listens to `event` (events it does not listen to are not sent).
  bool listens(std::string_view event) const;

  // The script that delivers an answer or an event inside the page. The
  // payload is read as JSON and written again (an empty one is null); an
  // answer that is not JSON fails the call, an event's goes as null.
  static std::string reply_script(std::int64_t id, bool ok, std::string_view json);
  static std::string event_script(std::string_view event, std::string_view payload_json);

  // The JSON value of `json_payload` as this side writes it, with U+2028 and
  // U+2029 escaped; nothing when it is not one JSON value.
  static std::optional<std::string> script_value(std::string_view json_payload);

 private:
  void host_operation(std::int64_t id, const std::string& op, const nlohmann::json& args);

  const AppContext& context_;
  commands::InvokeHandler invoke_;
  HostOperations& host_;
  ReplySender send_reply_;
  mutable std::mutex mu_;  // listened_ is read by emits from runtime threads
  std::set<std::string, std::less<>> listened_;
};

// What the shell answers for a request on the page's scheme.
struct AssetResponse {
  int status = 404;
  std::string content_type;
  std::string content_security_policy;  // on every answer with a body
  std::string body;
};

// Serves "pallacor://localhost/<key>" from the embedded files ("/" is the start page).
AssetResponse serve_asset(const AppContext& context, std::string_view uri);

}  // namespace pallacor::app_context
