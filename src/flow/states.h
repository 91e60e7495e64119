// The four flows that the web interface follows (sign-in, VPN, preflight,
// update), their snapshot, and their JSON form: one object per state whose
// first member "state" names it, followed by the state's own fields in
// declaration order; optional fields are written as null.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/json.h"

namespace pallacor::flow {

// ------------------------------------------------------------------ auth

struct AuthLoggedOut {
  // Equality is by value here and in the states below. Alternatives without fields are equal
  // whenever both variants hold the same one, so two logged-out flows compare equal.
  friend bool operator==(const AuthLoggedOut&, const AuthLoggedOut&) = default;
};
// The only sign-in state that carries the pending attempt's data; leaving it drops the URL and the
// port with it.
struct AuthAuthenticating {
  std::string auth_url;    // authorization URL of the pending browser sign-in
  std::uint16_t port = 0;  // port of its loopback listener
  friend bool operator==(const AuthAuthenticating&, const AuthAuthenticating&) = default;
};
struct AuthAuthenticated {
  std::string email;               // masked
  std::optional<std::string> acr;  // authentication context class
  // Milliseconds, whereas the VPN times below are seconds: convert before comparing them. The 0 is
  // written to JSON as it stands, not as null.
  std::int64_t expires_at = 0;     // access-token expiry, ms since 1970; 0 unknown
  friend bool operator==(const AuthAuthenticated&, const AuthAuthenticated&) = default;
};
struct AuthError {
  std::string message;  // error string
  bool recoverable = false;
  friend bool operator==(const AuthError&, const AuthError&) = default;
};
using AuthFlow = std::variant<AuthLoggedOut, AuthAuthenticating, AuthAuthenticated, AuthError>;
// Indexed by AuthFlow's index(), so entry n must name alternative n. The array's size is not tied
// to the variant: an alternative inserted before AuthError without a name here would shift the
// names after it.
inline constexpr std::array<std::string_view, 4> kAuthStateNames = {"logged_out", "authenticating", "authenticated",
                                                                    "error"};

// ------------------------------------------------------------------- vpn

enum class ConnectStep { Resolving, TunnelUp };
std::string_view connect_step_name(ConnectStep step);

// Times are Unix seconds.
struct VpnDisconnected {
  friend bool operator==(const VpnDisconnected&, const VpnDisconnected&) = default;
};
// vpn_steps uses the Resolving step for the connecting state it passes through. Moving from one
// step to the other stays inside this state, which the transition table allows.
struct VpnConnecting {
  ConnectStep step = ConnectStep::Resolving;
  friend bool operator==(const VpnConnecting&, const VpnConnecting&) = default;
};
// Another challenge URL makes a different value but the same state; the transition table lets
// auth_pending follow itself, so the URL can be replaced.
struct VpnAuthPending {
  std::string challenge_url;
  friend bool operator==(const VpnAuthPending&, const VpnAuthPending&) = default;
};
// These four fields recur by name in VpnInterrupted and VpnAuthRequired, since one template in
// states.cpp writes them for all three. Renaming one means renaming it in each.
struct VpnConnected {
  std::int64_t since = 0;
  std::string server;
  std::string vpn_ip;
  std::optional<std::string> gateway;
  friend bool operator==(const VpnConnected&, const VpnConnected&) = default;
};
struct VpnInterrupted {
  std::int64_t since = 0;
  std::string server;
  std::string vpn_ip;
  std::optional<std::string> gateway;
  std::int64_t interrupted_at = 0;
  friend bool operator==(const VpnInterrupted&, const VpnInterrupted&) = default;
};
struct VpnAuthRequired {
  std::int64_t since = 0;
  std::string server;
  std::string vpn_ip;
  std::optional<std::string> gateway;
  // Empty is written as null; 0 would be written as a time in 1970.
  std::optional<std::int64_t> deadline;  // end of the mid-session sign-in window
  friend bool operator==(const VpnAuthRequired&, const VpnAuthRequired&) = default;
};
struct VpnReconnecting {
  // Holds 0 to 255. vpn_steps fills it from its own argument when it inserts a reconnecting step.
  std::uint8_t attempt = 0;
  friend bool operator==(const VpnReconnecting&, const VpnReconnecting&) = default;
};
struct VpnDisconnecting {
  friend bool operator==(const VpnDisconnecting&, const VpnDisconnecting&) = default;
};
struct VpnError {
  std::string message;  // error string
  friend bool operator==(const VpnError&, const VpnError&) = default;
};
using VpnFlow = std::variant<VpnDisconnected, VpnConnecting, VpnAuthPending, VpnConnected, VpnInterrupted,
                             VpnAuthRequired, VpnReconnecting, VpnDisconnecting, VpnError>;
// Same rule as kAuthStateNames. The order matters in transitions.cpp too, where the VPN table
// switches on the bare index: moving an alternative means changing the variant, this array and the
// case numbers together.
inline constexpr std::array<std::string_view, 9> kVpnStateNames = {"disconnected", "connecting",    "auth_pending",
                                                                   "connected",    "interrupted",   "auth_required",
                                                                   "reconnecting", "disconnecting", "error"};

// ------------------------------------------------------------- preflight

enum class PreflightPhase { Auth, Network, Config };
std::string_view preflight_phase_name(PreflightPhase phase);

struct PreflightCheck {
  std::string name;
  bool ok = false;
  std::optional<std::string> detail;
  friend bool operator==(const PreflightCheck&, const PreflightCheck&) = default;
};

struct PreflightIdle {
  friend bool operator==(const PreflightIdle&, const PreflightIdle&) = default;
};
// completed and total are plain counters: the type does not keep completed at or below total, and
// total is 0 by default, so code that computes a share must allow for that.
struct PreflightRunning {
  PreflightPhase phase = PreflightPhase::Auth;
  std::uint8_t completed = 0;
  std::uint8_t total = 0;
  friend bool operator==(const PreflightRunning&, const PreflightRunning&) = default;
};
struct PreflightReady {
  std::vector<PreflightCheck> checks;
  friend bool operator==(const PreflightReady&, const PreflightReady&) = default;
};
// The checks are carried on failure too, so the ones that passed stay visible beside the blocker.
struct PreflightFailed {
  std::vector<PreflightCheck> checks;
  std::string blocker;
  friend bool operator==(const PreflightFailed&, const PreflightFailed&) = default;
};
using PreflightFlow = std::variant<PreflightIdle, PreflightRunning, PreflightReady, PreflightFailed>;
inline constexpr std::array<std::string_view, 4> kPreflightStateNames = {"idle", "running", "ready", "failed"};

// ---------------------------------------------------------------- update

enum class UpdatePhase { Check, Download, Apply };
std::string_view update_phase_name(UpdatePhase phase);

struct UpdateIdle {
  friend bool operator==(const UpdateIdle&, const UpdateIdle&) = default;
};
struct UpdateChecking {
  friend bool operator==(const UpdateChecking&, const UpdateChecking&) = default;
};
struct UpdateAvailable {
  std::string version;
  std::string notes;
  friend bool operator==(const UpdateAvailable&, const UpdateAvailable&) = default;
};
// Carries the version again because a variant keeps only the current state's data: what
// UpdateAvailable held is gone once this replaces it.
struct UpdateDownloading {
  std::uint8_t percent = 0;
  std::string version;
  friend bool operator==(const UpdateDownloading&, const UpdateDownloading&) = default;
};
struct UpdateReady {
  std::string version;
  friend bool operator==(const UpdateReady&, const UpdateReady&) = default;
};
struct UpdateApplying {
  friend bool operator==(const UpdateApplying&, const UpdateApplying&) = default;
};
struct UpdateError {
  UpdatePhase phase = UpdatePhase::Check;
  std::string message;
  friend bool operator==(const UpdateError&, const UpdateError&) = default;
};
using UpdateFlow = std::variant<UpdateIdle, UpdateChecking, UpdateAvailable, UpdateDownloading, UpdateReady,
                                UpdateApplying, UpdateError>;
// The update table in transitions.cpp also switches on these positions, so reordering needs the
// variant, this array and the cases changed together.
inline constexpr std::array<std::string_view, 7> kUpdateStateNames = {"idle",  "checking", "available", "downloading",
                                                                      "ready", "applying", "error"};

// --------------------------------------------------------------- snapshot

struct FlowSnapshot {
  // A default snapshot holds each variant's first alternative: logged_out, idle, disconnected and
  // idle. Its JSON lists the members by hand in states.cpp, so a new member must be added there
  // too.
  AuthFlow auth;
  PreflightFlow preflight;
  VpnFlow vpn;
  UpdateFlow update;
  friend bool operator==(const FlowSnapshot&, const FlowSnapshot&) = default;
};

// ------------------------------------------------------------------ names

std::string_view state_name(const AuthFlow& s);
// The result is a view into the static name table, so it stays valid after s is gone.
std::string_view state_name(const VpnFlow& s);
std::string_view state_name(const PreflightFlow& s);
std::string_view state_name(const UpdateFlow& s);

// ------------------------------------------------------------------- JSON
// Record form (declaration order) for events and command results; the
// value form (sorted members when written) for the diagnostics report.

util::JsonRecord to_json_record(const AuthFlow& s);
util::JsonRecord to_json_record(const VpnFlow& s);
util::JsonRecord to_json_record(const PreflightFlow& s);
util::JsonRecord to_json_record(const UpdateFlow& s);
// A single check has a record form only; the value form meets checks inside a preflight flow.
util::JsonRecord to_json_record(const PreflightCheck& c);
util::JsonRecord to_json_record(const FlowSnapshot& s);

util::JsonValue to_json_value(const AuthFlow& s);
util::JsonValue to_json_value(const VpnFlow& s);
util::JsonValue to_json_value(const PreflightFlow& s);
util::JsonValue to_json_value(const UpdateFlow& s);
util::JsonValue to_json_value(const FlowSnapshot& s);

// The text of a flow event's payload.
std::string to_json_text(const AuthFlow& s);
std::string to_json_text(const VpnFlow& s);
std::string to_json_text(const PreflightFlow& s);
std::string to_json_text(const UpdateFlow& s);

// The result text of `flow_snapshot`: members auth, preflight, vpn, update.
std::string snapshot_to_json(FlowSnapshot snapshot);

// The diagnostics report's VPN entry: the state's object with "state"
// renamed to "phase".
util::JsonValue vpn_flow_report(const VpnFlow& s);

}  // namespace pallacor::flow
