/*
 * Writes flow states as JSON. One set of render templates serves two JSON types: each builds an
 * object, puts the state's name first, then lets std::visit add the fields of the alternative
 * held. The snapshot's render nests the objects of the four flows. The public conversions are thin
 * entries that choose the JSON type, so a field added in a render appears in both forms. State
 * names come from tables indexed by the variant's position, so table and variant must keep the
 * same order.
 */
#include "flow/states.h"

#include <type_traits>

namespace pallacor::flow {

namespace {

// Joins several lambdas into one callable for std::visit. Each alternative needs a lambda that
// takes it, even an empty one: a state added to a variant without one here fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// An empty optional becomes an explicit null, so the member stays present and readers need not
// tell a missing key from an unknown value.
template <class J, class T>
J or_null(const std::optional<T>& v) {
  return v ? J(*v) : J(nullptr);
}

// Shared by the public check conversion and by checks_json, so a check looks the same alone and
// inside a preflight state.
template <class J>
J check_json(const PreflightCheck& c) {
  J j = J::object();
  j["name"] = c.name;
  j["ok"] = c.ok;
  j["detail"] = or_null<J>(c.detail);
  return j;
}

// Keeps the vector's order, in the value form too, where only object members are sorted. No checks
// give an empty array, not null.
template <class J>
J checks_json(const std::vector<PreflightCheck>& checks) {
  J a = J::array();
  for (const auto& c : checks) a.push_back(check_json<J>(c));
  return a;
}

template <class J>
J render(const AuthFlow& s) {
  J j = J::object();
  j["state"] = std::string(state_name(s));
  std::visit(Overloaded{
                 [](const AuthLoggedOut&) {},
                 [&](const AuthAuthenticating& v) {
                   j["auth_url"] = v.auth_url;
                   j["port"] = v.port;
                 },
                 [&](const AuthAuthenticated& v) {
                   j["email"] = v.email;
                   j["acr"] = or_null<J>(v.acr);
                   j["expires_at"] = v.expires_at;
                 },
                 [&](const AuthError& v) {
                   j["message"] = v.message;
                   j["recoverable"] = v.recoverable;
                 },
             },
             s);
  return j;
}

// Takes any state that has these four fields by name: connected, interrupted and auth_required.
// The keys are not the C++ names throughout (vpn_ip is written as vpnIp), so renaming a field must
// leave the key alone.
template <class J, class Link>
void link_fields(J& j, const Link& v) {
  j["since"] = v.since;
  j["server"] = v.server;
  j["vpnIp"] = v.vpn_ip;
  j["gateway"] = or_null<J>(v.gateway);
}

// state_key changes just the key of the state's name: with "phase", a connecting flow gives phase
// "connecting" and step "resolving". No VPN state has a field written as phase, so the two cannot
// collide.
template <class J>
J render(const VpnFlow& s, std::string_view state_key = "state") {
  J j = J::object();
  j[std::string(state_key)] = std::string(state_name(s));
  std::visit(Overloaded{
                 [](const VpnDisconnected&) {},
                 [&](const VpnConnecting& v) { j["step"] = std::string(connect_step_name(v.step)); },
                 [&](const VpnAuthPending& v) { j["challenge_url"] = v.challenge_url; },
                 [&](const VpnConnected& v) { link_fields(j, v); },
                 [&](const VpnInterrupted& v) {
                   // The link fields go first so that the record form keeps the declaration order.
                   link_fields(j, v);
                   j["interruptedAt"] = v.interrupted_at;
                 },
                 [&](const VpnAuthRequired& v) {
                   link_fields(j, v);
                   j["deadline"] = or_null<J>(v.deadline);
                 },
                 [&](const VpnReconnecting& v) { j["attempt"] = v.attempt; },
                 [](const VpnDisconnecting&) {},
                 [&](const VpnError& v) { j["message"] = v.message; },
             },
             s);
  return j;
}

template <class J>
J render(const PreflightFlow& s) {
  J j = J::object();
  j["state"] = std::string(state_name(s));
  std::visit(Overloaded{
                 [](const PreflightIdle&) {},
                 [&](const PreflightRunning& v) {
                   j["phase"] = std::string(preflight_phase_name(v.phase));
                   j["completed"] = v.completed;
                   j["total"] = v.total;
                 },
                 [&](const PreflightReady& v) { j["checks"] = checks_json<J>(v.checks); },
                 [&](const PreflightFailed& v) {
                   j["checks"] = checks_json<J>(v.checks);
                   j["blocker"] = v.blocker;
                 },
             },
             s);
  return j;
}

template <class J>
J render(const UpdateFlow& s) {
  J j = J::object();
  j["state"] = std::string(state_name(s));
  std::visit(Overloaded{
                 [](const UpdateIdle&) {},
                 [](const UpdateChecking&) {},
                 [&](const UpdateAvailable& v) {
                   j["version"] = v.version;
                   j["notes"] = v.notes;
                 },
                 [&](const UpdateDownloading& v) {
                   j["percent"] = v.percent;
                   j["version"] = v.version;
                 },
                 [&](const UpdateReady& v) { j["version"] = v.version; },
                 [](const UpdateApplying&) {},
                 [&](const UpdateError& v) {
                   j["phase"] = std::string(update_phase_name(v.phase));
                   j["message"] = v.message;
                 },
             },
             s);
  return j;
}

template <class J>
J render(const FlowSnapshot& s) {
  J j = J::object();
  j["auth"] = render<J>(s.auth);
  j["preflight"] = render<J>(s.preflight);
  j["vpn"] = render<J>(s.vpn);
  j["update"] = render<J>(s.update);
  return j;
}

}  // namespace

// Any value but Resolving gives "tunnel_up", so a new step needs a branch of its own here.
std::string_view connect_step_name(ConnectStep step) {
  return step == ConnectStep::Resolving ? "resolving" : "tunnel_up";
}

std::string_view preflight_phase_name(PreflightPhase phase) {
  switch (phase) {
    case PreflightPhase::Auth:
      return "auth";
    case PreflightPhase::Network:
      return "network";
    case PreflightPhase::Config:
      return "config";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new phase is missing from it.
  return "auth";
}

std::string_view update_phase_name(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::Check:
      return "check";
    case UpdatePhase::Download:
      return "download";
    case UpdatePhase::Apply:
      return "apply";
  }
  return "check";
}

// index() is the position of the alternative held: a flow holding AuthAuthenticated has index 2,
// which picks "authenticated".
std::string_view state_name(const AuthFlow& s) { return kAuthStateNames[s.index()]; }
std::string_view state_name(const VpnFlow& s) { return kVpnStateNames[s.index()]; }
std::string_view state_name(const PreflightFlow& s) { return kPreflightStateNames[s.index()]; }
std::string_view state_name(const UpdateFlow& s) { return kUpdateStateNames[s.index()]; }

util::JsonRecord to_json_record(const AuthFlow& s) { return render<util::JsonRecord>(s); }
util::JsonRecord to_json_record(const VpnFlow& s) { return render<util::JsonRecord>(s); }
util::JsonRecord to_json_record(const PreflightFlow& s) { return render<util::JsonRecord>(s); }
util::JsonRecord to_json_record(const UpdateFlow& s) { return render<util::JsonRecord>(s); }
util::JsonRecord to_json_record(const PreflightCheck& c) { return check_json<util::JsonRecord>(c); }
util::JsonRecord to_json_record(const FlowSnapshot& s) { return render<util::JsonRecord>(s); }

util::JsonValue to_json_value(const AuthFlow& s) { return render<util::JsonValue>(s); }
util::JsonValue to_json_value(const VpnFlow& s) { return render<util::JsonValue>(s); }
util::JsonValue to_json_value(const PreflightFlow& s) { return render<util::JsonValue>(s); }
util::JsonValue to_json_value(const UpdateFlow& s) { return render<util::JsonValue>(s); }
util::JsonValue to_json_value(const FlowSnapshot& s) { return render<util::JsonValue>(s); }

std::string to_json_text(const AuthFlow& s) { return util::to_text(to_json_record(s)); }
std::string to_json_text(const VpnFlow& s) { return util::to_text(to_json_record(s)); }
std::string to_json_text(const PreflightFlow& s) { return util::to_text(to_json_record(s)); }
std::string to_json_text(const UpdateFlow& s) { return util::to_text(to_json_record(s)); }

std::string snapshot_to_json(FlowSnapshot snapshot) { return util::to_text(to_json_record(snapshot)); }

util::JsonValue vpn_flow_report(const VpnFlow& s) { return render<util::JsonValue>(s, "phase"); }

}  // namespace pallacor::flow
