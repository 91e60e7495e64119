// A stand-in for the privileged VPN service: listens on a Unix-domain socket
// at a path the test gives, records every line it receives byte for byte,
// and answers the pipe commands from a per-command script. Without changes
// it behaves as a healthy service (leases, a tunnel that comes up after
// "connect" and goes down after "disconnect", traffic counters that grow
// from the connect on), which is also what the stand-alone executable runs.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pallacor::peers {

// One line the double sends unasked (after an accepted "connect", or
// before a reply), `delay` after the line before it.
struct ScriptedEvent {
  std::chrono::milliseconds delay{0};
  std::string line;    // without the line feed
  bool close = false;  // instead of a line: the service drops the connection
};

// How the double answers one command. Unset members take the healthy
// service's answer.
struct CommandScript {
  bool answer = true;                    // false: read the line, never reply
  std::optional<bool> ok;                // reply member "ok"
  std::optional<std::string> error;      // reply member "error"
  std::optional<nlohmann::json> data;    // reply member "data" (hello, get-stats, get-connection-info)
  std::optional<std::string> state;      // reply member "state" (get-status)
  std::chrono::milliseconds delay{0};    // the reply leaves this much later; later lines are still served
  bool numeric_id = false;               // echo the id as a JSON number instead of a string
  bool close_connection = false;         // drop the connection when the command arrives, unanswered
  std::optional<std::string> raw_reply;  // these bytes go out instead of the reply (add "\n" yourself)
  std::optional<int> times;              // applies to this many occurrences, then the healthy answer again
  std::vector<ScriptedEvent> before;     // sent unasked between the command and its reply

  // Chainable setters: CommandScript().refuse("x").only(1).
  CommandScript no_answer() const {
    auto c = *this;
    c.answer = false;
    return c;
  }
  CommandScript refuse(std::optional<std::string> why = std::nullopt) const {
    auto c = *this;
    c.ok = false;
    c.error = std::move(why);
    return c;
  }
  CommandScript with_data(nlohmann::json d) const {
    auto c = *this;
    c.data = std::move(d);
    return c;
  }
  CommandScript with_state(std::string st) const {
    auto c = *this;
    c.state = std::move(st);
    return c;
  }
  CommandScript after(std::chrono::milliseconds d) const {
    auto c = *this;
    c.delay = d;
    return c;
  }
  CommandScript with_numeric_id() const {
    auto c = *this;
    c.numeric_id = true;
    return c;
  }
  CommandScript closing() const {
    auto c = *this;
    c.close_connection = true;
    return c;
  }
  CommandScript raw(std::string bytes) const {
    auto c = *this;
    c.raw_reply = std::move(bytes);
    return c;
  }
  CommandScript only(int n) const {
    auto c = *this;
    c.times = n;
    return c;
  }
  CommandScript preceded_by(std::vector<ScriptedEvent> lines) const {
    auto c = *this;
    c.before = std::move(lines);
    return c;
  }
};

ScriptedEvent state_event(std::string state, nlohmann::json extra = nlohmann::json::object(),
                          std::chrono::milliseconds delay = std::chrono::milliseconds(0));
ScriptedEvent log_event(std::string text, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
ScriptedEvent web_auth_event(std::string url, std::chrono::milliseconds delay = std::chrono::milliseconds(0));

// The connection closes, unannounced (a crashed or restarted service), once
// what was sent before has gone out.
ScriptedEvent close_event(std::chrono::milliseconds delay = std::chrono::milliseconds(0));

// `lines` log lines as a tunnel engine writes them around a connect; the
// last one names the data channel's cipher.
std::vector<ScriptedEvent> engine_log_burst(std::size_t lines,
                                            std::chrono::milliseconds step = std::chrono::milliseconds(0));
// The burst of the "log-burst" script.
inline constexpr std::size_t kLogBurstLines = 2000;

// The healthy tunnel: connecting, two engine log lines, connected with
// 10.8.0.2, tunnel-ready.
std::vector<ScriptedEvent> healthy_connect_events(std::chrono::milliseconds step = std::chrono::milliseconds(0));

class VpnServiceDouble;

// One "apply-update" the double took in (unless scripted otherwise).
struct ApplyUpdateRecord {
  std::string installer_path;
  std::string version;
  bool verified = false;  // `minisign -V` passed for the installer and installer_path + ".sig"
};

// Named scripts, so the double can play them beside the real client too
// (vpn_service_double --script NAME). The event scripts replace the events
// after "connect" (the last one given wins), and with each of them the
// tunnel reports "disconnected" one step after an accepted "disconnect", as
// a real service's tear-down takes its time; the command scripts change one
// command's answer and combine with any of them:
//   healthy            connecting, handshake and cipher log lines, connected 10.8.0.2, tunnel-ready
//   auth-pending       connecting, auth_pending "timeout 120", web-auth, connected, tunnel-ready
//   web-auth           healthy, then web-auth while connected (a mid-session sign-in)
//   reconnecting       healthy, then reconnecting, reconnecting, tunnel-ready
//   error              connecting, then error AUTH_FAILED "bad credentials" (fatal)
//   drops-tunnel       healthy, then disconnected
//   never-settles      connecting only (the client's connect time-out)
//   closes             healthy, then the socket closes mid-session
//   stale-lease        "hello" reports the lease of an earlier instance
//   refuse-connect     "connect" refused with "session_not_active"
//   refuse-disconnect  "disconnect" refused with "busy"
//   stay-disconnecting "disconnect" accepted, get-status stays "disconnecting"
//   slow-info          "get-connection-info" answers after 3 s
//   log-burst          2,000 engine log lines before the "connect" reply and
//                      2,000 right after "connected", then the healthy rest
//   refuse-update      "apply-update" refused with "installer rejected"
//   refuse-update-silently  "apply-update" refused without a text
//   ignore-update      "apply-update" read and never answered
struct NamedScriptOptions {
  std::chrono::milliseconds step{0};  // between scripted events
  std::string web_auth_url = "https://sso.zelvo.test/realms/ovpn/device";
};
// False for an unknown name (nothing changed).
bool apply_named_script(VpnServiceDouble& service, const std::string& name, const NamedScriptOptions& options = {});
const std::vector<std::string>& named_script_names();

class VpnServiceDouble {
 public:
  // Binds and starts serving at once (a stale socket file is replaced).
  explicit VpnServiceDouble(std::string socket_path);
  ~VpnServiceDouble();
  VpnServiceDouble(const VpnServiceDouble&) = delete;
  VpnServiceDouble& operator=(const VpnServiceDouble&) = delete;

  const std::string& socket_path() const;

  // Scripts; each replaces the earlier one of its kind.
  void script(const std::string& cmd, CommandScript script);
  void set_connect_events(std::vector<ScriptedEvent> events);
  // The lines sent after an accepted "disconnect" (at first "disconnected"
  // at once); get-status answers "disconnecting" until a state line
  // changes that.
  void set_disconnect_events(std::vector<ScriptedEvent> events);
  // "disconnect" is accepted but the tunnel never reports "disconnected":
  // get-status keeps answering "disconnecting".
  void set_stay_disconnecting(bool stay);
  // Ends a disconnect held that way: the tunnel reports "disconnected" to
  // every open connection. Later disconnects are held again while the
  // setting stays on.
  void finish_disconnect();
  // With a minisign public-key file, "apply-update" is accepted only when
  // `minisign -V` verifies installer_path against installer_path + ".sig"
  // with that key (refused "installer signature check failed" otherwise).
  // Without one every installer is accepted unchecked.
  void set_update_public_key(std::string public_key_file);
  std::vector<ApplyUpdateRecord> apply_updates() const;

  // Sends bytes as they are to every open connection (faults: invalid JSON,
  // arrays, over-long lines, invalid UTF-8, blank lines, stray replies).
  void send_raw(const std::string& bytes);
  // Closes every open connection once what was sent to it has gone out (as
  // a service that ends does); the listener stays.
  void close_connections();

  // Every line received so far, without its line feed, across connections.
  std::vector<std::string> received_lines() const;
  // The received lines parsed, for those that were JSON objects with "cmd".
  std::vector<nlohmann::json> received_commands(const std::string& cmd = {}) const;
  // Blocks until `count` lines with that command arrived ("" counts every
  // line), or `limit` passed; true when they arrived.
  bool wait_for_commands(const std::string& cmd, std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  std::size_t connections_accepted() const;
  // Blocks until `count` connections were accepted (send_raw reaches only
  // connections the double has accepted), or `limit` passed.
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  std::size_t open_connections() const;
  std::string tunnel_state() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace pallacor::peers
