#include "app_context/command_bridge.h"

#include <cstdint>
#include <limits>

#include "lib/log.h"
#include "util/json_reader.h"

namespace pallacor::app_context {

namespace {

using nlohmann::json;

std::string json_text(std::string_view s) {
  return json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::shared_ptr<spdlog::logger> logger() { return log::target(log::kRoot); }

// Finds the message's top-level integer "id" without building the value, so
// that neither depth nor any fault elsewhere in the text keeps it hidden.
// The parse is iterative (no recursion however deep the text) and stops at
// the id or at the first fault.
class IdFinder final : public nlohmann::json_sax<json> {
 public:
  std::optional<std::int64_t> id;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t v) override {
    if (depth_ == 1 && at_id_) id = v;
    return value();
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (depth_ == 1 && at_id_ && v <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
      id = static_cast<std::int64_t>(v);
    return value();
  }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t& k) override {
    at_id_ = depth_ == 1 && k == "id";
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Returning false ends the parse: once the id is known nothing else counts.
  bool value() {
    at_id_ = false;
    return !id.has_value();
  }
  bool open() {
    at_id_ = false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
  bool at_id_ = false;
};

}  // namespace

std::optional<std::int64_t> bridge_message_id(std::string_view text) {
  IdFinder finder;
  // The parse ends early once the id is found; its own outcome does not matter.
  (void)json::sax_parse(text.begin(), text.end(), &finder, nlohmann::detail::input_format_t::json, /*strict=*/false);
  return finder.id;
}

std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
  // The strict reader: plain parsing would stop at a NUL byte and take what
  // came before it for the whole message.
  const auto read = util::read_json_value(text);
  if (!read) return std::nullopt;
  const json& msg = *read;
  if (!msg.is_object()) return std::nullopt;
  const auto id = msg.find("id");
  const auto cmd = msg.find("cmd");
  if (id == msg.end() || !id->is_number_integer() || cmd == msg.end() || !cmd->is_string()) return std::nullopt;
  // Replies carry the id as a signed 64-bit number: a larger one is refused
  // rather than answered under another id.
  if (id->is_number_unsigned() && id->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
  BridgeMessage m;
  m.id = id->get<std::int64_t>();
  m.cmd = cmd->get<std::string>();
  if (const auto args = msg.find("args"); args != msg.end() && !args->is_null()) {
    if (!args->is_object()) return std::nullopt;
    m.args = *args;
  }
  return m;
}

CommandBridge::CommandBridge(const AppContext& context, commands::InvokeHandler invoke, HostOperations& host,
                             ReplySender send_reply)
    : context_(context), invoke_(std::move(invoke)), host_(host), send_reply_(std::move(send_reply)) {}

void CommandBridge::on_message(std::string_view text, std::string_view page_uri, std::string_view window_label) {
  const auto msg = parse_bridge_message(text);
  if (!msg) {
    // A call the page can tell apart is answered, so its promise settles.
    if (const auto id = bridge_message_id(text)) {
      logger()->warn("[app] malformed message {} from the page refused", *id);
      send_reply_(*id, false, json_text(kMalformedMessage));
    } else {
      logger()->warn("[app] malformed message from the page dropped");
    }
    return;
  }
  const CallOrigin origin{std::string(window_label), page_uri.starts_with(kPageOrigin)};
  CallKind kind{};
  if (auto refusal = context_.access->refuse(msg->cmd, origin, &kind)) {
    logger()->warn("[app] refused call from the page: {}", *refusal);
    send_reply_(msg->id, false, json_text(*refusal));
    return;
  }
  if (kind == CallKind::HostOperation) {
    host_operation(msg->id, msg->cmd, msg->args);
    return;
  }
  const auto id = msg->id;
  commands::CommandCall call(
      msg->cmd, msg->args.dump(-1, ' ', false, json::error_handler_t::replace), std::string(window_label),
      [send = send_reply_, id](bool ok, std::string payload) { send(id, ok, std::move(payload)); });
  const bool handled = invoke_ && invoke_(call);
  if (!handled) call.reject(json_text("command " + msg->cmd + " not found"));
}

void CommandBridge::host_operation(std::int64_t id, const std::string& op, const json& args) {
  if (op == "plugin:event|listen" || op == "plugin:event|unlisten") {
    const auto ev = args.find("event");
    if (ev == args.end() || !ev->is_string()) {
      send_reply_(id, false, json_text(op + ": missing event name"));
      return;
    }
    std::lock_guard lock(mu_);
    if (op == "plugin:event|listen") {
      listened_.insert(ev->get<std::string>());
    } else {
      listened_.erase(ev->get<std::string>());
    }
  } else if (op == "plugin:window|close") {
    host_.close_window();
  } else if (op == "plugin:window|minimize") {
    host_.minimize_window();
  } else if (op == "plugin:window|start_dragging") {
    host_.start_dragging();
  } else if (op == "plugin:window|toggle_maximize") {
    host_.toggle_maximize();
  }
  send_reply_(id, true, "null");
}

bool CommandBridge::listens(std::string_view event) const {
  std::lock_guard lock(mu_);
  return listened_.find(event) != listened_.end();
}

std::optional<std::string> CommandBridge::script_value(std::string_view json_payload) {
  if (json_payload.empty()) return "null";
  // Read and written again here: whatever a command hands back, only a JSON
  // value this side serialised reaches the script, never text that could
  // close the call and run code of its own.
  const auto read = util::read_json_value(json_payload);
  if (!read) return std::nullopt;
  const std::string text = read->dump(-1, ' ', false, json::error_handler_t::replace);
  // U+2028 and U+2029 are valid in JSON strings but ended script lines in
  // older JavaScript; written as escapes they are the same string either way.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i + 2 < text.size() && text[i] == '\xE2' && text[i + 1] == '\x80' &&
        (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string CommandBridge::reply_script(std::int64_t id, bool ok, std::string_view json_payload) {
  auto value = script_value(json_payload);
  if (!value) {
    logger()->warn("[app] reply to call {} was not JSON; the call fails instead", id);
    ok = false;
    value = json_text("invalid reply: not JSON");
  }
  return "window.__PALLACOR_IPC__.reply(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," + *value + ")";
}

std::string CommandBridge::event_script(std::string_view event, std::string_view payload_json) {
  auto value = script_value(payload_json);
  if (!value) {
    logger()->warn("[app] payload of event {} was not JSON; sent without it", event);
    value = "null";
  }
  return "window.__PALLACOR_IPC__.emit(" + *script_value(json_text(event)) + "," + *value + ")";
}

AssetResponse serve_asset(const AppContext& context, std::string_view uri) {
  AssetResponse r;
  if (!uri.starts_with(kPageOrigin)) return r;
  std::string key(uri.substr(kPageOrigin.size() - 1));
  if (const auto cut = key.find_first_of("?#"); cut != std::string::npos) key.resize(cut);
  if (key == "/") key = "/index.html";
  auto bytes = context.assets->get(key);
  if (!bytes) return r;
  r.status = 200;
  r.content_type = std::string(content_type_for(key));
  r.content_security_policy = context.csp_for(key);
  r.body = std::move(*bytes);
  return r;
}

}  // namespace pallacor::app_context
