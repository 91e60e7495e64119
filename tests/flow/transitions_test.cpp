// Walks every (from, to) pair of the four flows through the orchestrator and
// compares the outcome with the tables below, written out independently of
// the code: a legal pair stores the state, emits its event and (VPN only)
// writes a "vpn" connection-log entry; an illegal one logs the
// illegal-transition line and changes nothing.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>

#include "flow/orchestrator.h"
#include "flow/transitions.h"
#include "lib/log_capture.h"
#include "testkit/recording_app.h"
#include "util/clock.h"

namespace pallacor::flow {
namespace {

using Table = std::set<std::pair<std::string, std::string>>;

// Turns the rows into (from, to) pairs and then adds every state as a source for each always-legal
// target. With "error" as that target, the nine VPN states give nine more pairs, error to error
// among them. The set drops duplicates, so a row may also name such a target.
Table expand(const std::map<std::string, std::vector<std::string>>& rows,
             const std::vector<std::string>& always_legal_targets, const std::vector<std::string>& all) {
  Table t;
  for (const auto& [from, tos] : rows)
    for (const auto& to : tos) t.emplace(from, to);
  for (const auto& to : always_legal_targets)
    for (const auto& from : all) t.emplace(from, to);
  return t;
}

// Must stand before its table, whose initialiser reads it; namespace-scope objects in one source
// file are initialised from top to bottom.
const std::vector<std::string> kAuthAll = {"logged_out", "authenticating", "authenticated", "error"};
// Nine of the 16 pairs are legal. Authenticated may repeat, but logged_out may not, and error is
// reached only from authenticating.
const Table kAuthTable = expand({{"logged_out", {"authenticating"}},
                                 {"authenticating", {"logged_out", "authenticated", "error"}},
                                 {"authenticated", {"logged_out", "authenticating", "authenticated"}},
                                 {"error", {"logged_out", "authenticating"}}},
                                {}, kAuthAll);

const std::vector<std::string> kVpnAll = {"disconnected",  "connecting",   "auth_pending",  "connected", "interrupted",
                                          "auth_required", "reconnecting", "disconnecting", "error"};
// Of 81 pairs, 38 are legal: 29 from the rows and nine into error. An active connection cannot go
// straight to disconnected; it has to pass through disconnecting or error first. Connected does
// not repeat, while connecting, auth_pending, auth_required and reconnecting do, so that they can
// carry a new payload.
const Table kVpnTable =
    expand({{"disconnected", {"disconnected", "connecting"}},
            {"connecting", {"connecting", "auth_pending", "connected", "reconnecting", "disconnecting"}},
            {"auth_pending", {"connecting", "auth_pending", "reconnecting", "disconnecting"}},
            {"connected", {"interrupted", "auth_required", "reconnecting", "disconnecting"}},
            {"interrupted", {"connected", "reconnecting", "disconnecting"}},
            {"auth_required", {"connected", "auth_required", "reconnecting", "disconnecting"}},
            {"reconnecting", {"connecting", "auth_pending", "connected", "reconnecting", "disconnecting"}},
            {"disconnecting", {"disconnected"}},
            {"error", {"disconnected"}}},
           {"error"}, kVpnAll);

const std::vector<std::string> kPreflightAll = {"idle", "running", "ready", "failed"};
// Running may follow itself to report progress, but it has no way back to idle; it must first end
// in ready or failed.
const Table kPreflightTable = expand({{"idle", {"running"}},
                                      {"running", {"running", "ready", "failed"}},
                                      {"ready", {"idle", "running"}},
                                      {"failed", {"idle", "running"}}},
                                     {}, kPreflightAll);

const std::vector<std::string> kUpdateAll = {"idle",  "checking", "available", "downloading",
                                             "ready", "applying", "error"};
// Applying has no row, so its only way out is error. Downloading may repeat to report a new
// percentage. The rows give 13 legal pairs and the error target seven more, 20 of 49.
const Table kUpdateTable = expand({{"idle", {"checking"}},
                                   {"checking", {"idle", "available"}},
                                   {"available", {"idle", "checking", "downloading"}},
                                   {"downloading", {"idle", "downloading", "ready"}},
                                   {"ready", {"idle", "applying"}},
                                   {"error", {"idle", "checking"}}},
                                  {"error"}, kUpdateAll);

// One sample state per name, with payloads.
AuthFlow auth_sample(const std::string& name) {
  if (name == "logged_out") return AuthLoggedOut{};
  if (name == "authenticating") return AuthAuthenticating{"https://idp.example/auth?x=1", 49152};
  if (name == "authenticated") return AuthAuthenticated{"a***@example.com", std::nullopt, 1700000000000};
  // Reached by "error" and also by a misspelt name, which would therefore show up as a wrong state
  // and not as a failure here. The other sample functions end in the same way.
  return AuthError{"auth.token_exchange_failed: boom", true};
}
// walk calls the sample functions twice, once to request a state and once to build the expected
// payload, so the same name must give the same value both times.
VpnFlow vpn_sample(const std::string& name) {
  if (name == "disconnected") return VpnDisconnected{};
  if (name == "connecting") return VpnConnecting{ConnectStep::Resolving};
  if (name == "auth_pending") return VpnAuthPending{"https://vpn.example/auth"};
  if (name == "connected") return VpnConnected{100, "vpn1", "10.8.0.2", "10.8.0.1"};
  if (name == "interrupted") return VpnInterrupted{100, "vpn1", "10.8.0.2", "10.8.0.1", 150};
  if (name == "auth_required") return VpnAuthRequired{100, "vpn1", "10.8.0.2", std::nullopt, 400};
  if (name == "reconnecting") return VpnReconnecting{2};
  if (name == "disconnecting") return VpnDisconnecting{};
  // walk expects this text in the connection-log entry, so the two must be changed together.
  return VpnError{"vpn.connect_timeout"};
}
PreflightFlow preflight_sample(const std::string& name) {
  if (name == "idle") return PreflightIdle{};
  if (name == "running") return PreflightRunning{PreflightPhase::Network, 1, 3};
  if (name == "ready") return PreflightReady{{{"auth", true, std::nullopt}}};
  return PreflightFailed{{{"network", false, "no route"}}, "no route"};
}
UpdateFlow update_sample(const std::string& name) {
  if (name == "idle") return UpdateIdle{};
  if (name == "checking") return UpdateChecking{};
  if (name == "available") return UpdateAvailable{"2.0.0", "notes"};
  // Repeating downloading sends the same payload again, and walk still expects one event: a legal
  // transition is reported even when nothing in it differs.
  if (name == "downloading") return UpdateDownloading{42, "2.0.0"};
  if (name == "ready") return UpdateReady{"2.0.0"};
  if (name == "applying") return UpdateApplying{};
  return UpdateError{UpdatePhase::Download, "update.download_failed"};
}

// A shortest path of legal steps from `start` to `target` by the table.
std::vector<std::string> path_to(const Table& table, const std::string& start, const std::string& target) {
  // Also serves as the set of visited states. The start is entered with an empty parent so that it
  // is not queued again.
  std::map<std::string, std::string> parent{{start, ""}};
  std::deque<std::string> queue{start};
  while (!queue.empty()) {
    auto at = queue.front();
    queue.pop_front();
    if (at == target) break;
    // A breadth-first search: states are queued in order of distance, so the first parent recorded
    // for a state lies on a shortest path to it.
    for (const auto& [from, to] : table)
      if (from == at && !parent.count(to)) {
        parent[to] = at;
        queue.push_back(to);
      }
  }
  std::vector<std::string> path;
  // Follows the parents back from the target and inserts each state at the front. The start is
  // left out, so target equal to start gives an empty path. For VPN auth_required the result is
  // connecting, connected, auth_required. A target the table cannot reach makes parent.at throw.
  for (auto at = target; at != start; at = parent.at(at)) path.insert(path.begin(), at);
  return path;
}

// The orchestrator is built from the members above it, so it has to stay last.
struct Harness {
  std::shared_ptr<testkit::RecordingApp> app = std::make_shared<testkit::RecordingApp>();
  util::FakeClock clock;
  lib::ConnectionLog connection_log{clock};
  FlowOrchestrator orchestrator{app, connection_log};
};

// Drives one flow through every pair. `set` requests a state by name,
// `current` reads the stored state's name from a snapshot.
template <class Set, class Current, class Json>
void walk(const std::string& flow, const std::vector<std::string>& all, const Table& table, const std::string& initial,
          Set set, Current current, Json json_of) {
  for (const auto& from : all) {
    for (const auto& to : all) {
      SCOPED_TRACE(flow + ": " + from + " -> " + to);
      // A new harness for each pair keeps the state, events and log of one pair out of the next.
      Harness h;
      for (const auto& step : path_to(table, initial, from)) set(h.orchestrator, step);
      // Stops the walk if the setup did not arrive, since a check from the wrong starting state
      // would mean nothing. A failed ASSERT returns from walk, so the remaining pairs of that flow
      // are skipped.
      ASSERT_EQ(current(h.orchestrator), from);
      // The steps that led to `from` emitted events and may have written log entries. The events
      // are cleared, the log size is remembered, and the log capture starts only now, so the
      // checks below see just the one transition.
      h.app->clear_events();
      const auto log_before = h.connection_log.events().size();
      log::LogCapture capture;

      set(h.orchestrator, to);

      const auto events = h.app->events();
      const auto new_log = h.connection_log.events().size() - log_before;
      if (table.count({from, to})) {
        EXPECT_EQ(current(h.orchestrator), to);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "flow:" + flow);
        EXPECT_EQ(events[0].payload, json_of(to));
        if (flow == "vpn") {
          ASSERT_EQ(new_log, 1u);
          const auto entry = h.connection_log.events().back();
          EXPECT_EQ(entry.kind, "vpn");
          // The error entry carries the message after the state name; the other VPN states are
          // logged by name alone.
          EXPECT_EQ(entry.detail, to == "error" ? "error: vpn.connect_timeout" : to);
        } else {
          // The other three flows must leave the connection log untouched.
          EXPECT_EQ(new_log, 0u);
        }
        EXPECT_TRUE(capture.messages(spdlog::level::err).empty());
      } else {
        // A refused request has to leave state, events and connection log as they were, with the
        // error line as its only effect.
        EXPECT_EQ(current(h.orchestrator), from);
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(new_log, 0u);
        // Comparing the whole list also rules out a second error line.
        EXPECT_EQ(capture.messages(spdlog::level::err),
                  std::vector<std::string>{"[flow] illegal " + flow + " transition: " + from + " \u2192 " + to});
      }
    }
  }
}

TEST(FlowTransitions, AuthTableEveryPair) {
  walk(
      "auth", kAuthAll, kAuthTable, "logged_out",
      [](FlowOrchestrator& o, const std::string& s) { o.set_auth(auth_sample(s)); },
      [](FlowOrchestrator& o) { return std::string(state_name(o.snapshot().auth)); },
      [](const std::string& s) { return to_json_text(auth_sample(s)); });
}

TEST(FlowTransitions, VpnTableEveryPair) {
  walk(
      "vpn", kVpnAll, kVpnTable, "disconnected",
      [](FlowOrchestrator& o, const std::string& s) { o.set_vpn(vpn_sample(s)); },
      [](FlowOrchestrator& o) { return std::string(state_name(o.snapshot().vpn)); },
      [](const std::string& s) { return to_json_text(vpn_sample(s)); });
}

TEST(FlowTransitions, PreflightTableEveryPair) {
  walk(
      "preflight", kPreflightAll, kPreflightTable, "idle",
      [](FlowOrchestrator& o, const std::string& s) { o.set_preflight(preflight_sample(s)); },
      [](FlowOrchestrator& o) { return std::string(state_name(o.snapshot().preflight)); },
      [](const std::string& s) { return to_json_text(preflight_sample(s)); });
}

TEST(FlowTransitions, UpdateTableEveryPair) {
  walk(
      "update", kUpdateAll, kUpdateTable, "idle",
      [](FlowOrchestrator& o, const std::string& s) { o.set_update(update_sample(s)); },
      [](FlowOrchestrator& o) { return std::string(state_name(o.snapshot().update)); },
      [](const std::string& s) { return to_json_text(update_sample(s)); });
}

}  // namespace
}  // namespace pallacor::flow

namespace pallacor::flow {
namespace {

std::vector<std::string_view> step_names(const std::vector<VpnFlow>& steps) {
  std::vector<std::string_view> names;
  // Uses the variant index as the position in the name table, so the names must stand in the same
  // order as the alternatives of VpnFlow.
  for (const auto& s : steps) names.push_back(kVpnStateNames[s.index()]);
  return names;
}

// The way from one state to another: direct where the table allows it,
// else the fewest legal steps through the plain states, every step legal.
TEST(FlowTransitions, VpnStepsTakeTheShortestLegalWay) {
  // Shared by several cases as start or target. Used as both, it shows that an identical state
  // needs no step at all.
  const VpnConnected up{100, "vpn.test", "10.8.0.2", "10.8.0.1"};
  const struct {
    VpnFlow from;
    VpnFlow to;
    std::vector<std::string_view> names;
  } cases[] = {
      {VpnError{"vpn.x"}, up, {"disconnected", "connecting", "connected"}},
      {VpnError{"vpn.x"}, VpnConnecting{ConnectStep::TunnelUp}, {"disconnected", "connecting"}},
      {VpnError{"vpn.x"}, VpnReconnecting{2}, {"disconnected", "connecting", "reconnecting"}},
      {up, VpnDisconnected{}, {"disconnecting", "disconnected"}},
      {up, VpnAuthPending{""}, {"reconnecting", "auth_pending"}},
      {VpnDisconnecting{}, VpnConnecting{}, {"disconnected", "connecting"}},
      {VpnInterrupted{100, "vpn.test", "10.8.0.2", "10.8.0.1", 150}, VpnError{"vpn.y"}, {"error"}},
      {VpnConnecting{}, VpnConnecting{ConnectStep::TunnelUp}, {"connecting"}},
      {VpnError{"vpn.x"}, VpnError{"vpn.x"}, {}},
      {up, up, {}},
  };
  // From error the table offers only disconnected besides error itself, so reaching connected
  // takes three steps. From connected, auth_pending is not a direct target and the way leads
  // through reconnecting. Connecting to connecting with another step is one real step, whereas two
  // equal error states give none although the table would allow the pair.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(kVpnStateNames[c.from.index()]) + " to " + std::string(kVpnStateNames[c.to.index()]));
    const auto steps = vpn_steps(c.from, c.to, 2);
    EXPECT_EQ(step_names(steps), c.names);
    // back() on an empty vector is undefined, and the cases with equal states return no steps.
    if (!steps.empty()) {
      // The last step must be the requested state with its full payload; names alone would not
      // show a lost address or step.
      EXPECT_EQ(steps.back(), c.to);
    }
    // Replays the way from the start and asks the production rule about every single step, so a
    // route with the right names but an illegal link still fails.
    VpnFlow at = c.from;
    for (const auto& s : steps) {
      EXPECT_TRUE(transition_allowed(at, s));
      at = s;
    }
  }
}

}  // namespace
}  // namespace pallacor::flow
