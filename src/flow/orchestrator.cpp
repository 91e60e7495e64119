/*
 * Holds the current state of four flows and decides which changes take effect. A setter checks the
 * wanted state against the transition table and stores it under that flow's lock, then works on
 * from a copy, so the log entry and the event go out unlocked. The conditional VPN changes instead
 * derive the next state from the current one inside the lock, and give up if that state doesn't
 * fit. The process-wide instance must be set by init before get is called.
 */
#include "flow/orchestrator.h"

#include <algorithm>
#include <atomic>

#include "flow/transitions.h"
#include "lib/fatal_stop.h"
#include "lib/log.h"

namespace pallacor::flow {

namespace {

const std::shared_ptr<spdlog::logger>& flow_log() {
  static const auto logger = log::target("zelvo_gateway_lib::flow");
  return logger;
}

// The connected link's fields, shared by connected, interrupted and auth_required.
template <class From>
VpnConnected link_of(const From& s) {
  return VpnConnected{s.since, s.server, s.vpn_ip, s.gateway};
}

}  // namespace

std::string vpn_log_detail(const VpnFlow& state) {
  if (const auto* e = std::get_if<VpnError>(&state)) return "error: " + e->message;
  return std::string(state_name(state));
}

FlowOrchestrator::FlowOrchestrator(std::shared_ptr<lib::AppHandle> app, lib::ConnectionLog& connection_log,
                                   std::function<void(lib::AppHandle&)> before_logged_out)
    : app_(std::move(app)), before_logged_out_(std::move(before_logged_out)), connection_log_(connection_log) {}

// Returns a copy of the stored state, or nothing when the table refuses the change. Callers
// announce from the copy, since `current` may change again once the lock is gone.
template <class Flow>
std::optional<Flow> FlowOrchestrator::check_and_replace(std::mutex& mu, Flow& current, Flow next,
                                                        std::string_view flow_name) {
  std::unique_lock lock(mu);
  if (!transition_allowed(current, next)) {
    const auto from = state_name(current);
    const auto to = state_name(next);
    // The names are read while the state is still locked; the logging itself needs no lock.
    lock.unlock();
    flow_log()->error("[flow] illegal {} transition: {} \u2192 {}", flow_name, from, to);
    return std::nullopt;
  }
  current = std::move(next);
  return current;
}

void FlowOrchestrator::emit(std::string_view event, std::string payload) {
  // A lost event is not retried: the state change stands and the interface
  // catches up with the next event or snapshot.
  (void)app_->emit(event, std::move(payload));
}

void FlowOrchestrator::set_auth(AuthFlow next) {
  // Sign-out empties the workplaces before anything can observe logged_out.
  if (before_logged_out_ && std::holds_alternative<AuthLoggedOut>(next)) before_logged_out_(*app_);
  if (auto copy = check_and_replace(auth_mu_, auth_, std::move(next), "auth")) emit("flow:auth", to_json_text(*copy));
}

void FlowOrchestrator::set_vpn(VpnFlow next) {
  if (auto copy = check_and_replace(vpn_mu_, vpn_, std::move(next), "vpn")) announce_vpn(*copy);
}

void FlowOrchestrator::set_preflight(PreflightFlow next) {
  if (auto copy = check_and_replace(preflight_mu_, preflight_, std::move(next), "preflight"))
    emit("flow:preflight", to_json_text(*copy));
}

void FlowOrchestrator::set_update(UpdateFlow next) {
  if (auto copy = check_and_replace(update_mu_, update_, std::move(next), "update"))
    emit("flow:update", to_json_text(*copy));
}

void FlowOrchestrator::announce_vpn(const VpnFlow& copy) {
  connection_log_.log_event("vpn", vpn_log_detail(copy));
  emit("flow:vpn", to_json_text(copy));
}

// Reading, deciding and storing happen under one lock, so no other change can slip in between. The
// check inside `build` decides here, not the transition table. `build` must not call back into a
// VPN setter or the snapshot, since the lock isn't recursive and the thread would block itself.
template <class Build>
bool FlowOrchestrator::replace_vpn_if(Build build) {
  std::optional<VpnFlow> copy;
  {
    std::lock_guard lock(vpn_mu_);
    std::optional<VpnFlow> next = build(vpn_);
    if (!next) return false;
    vpn_ = std::move(*next);
    copy = vpn_;
  }
  announce_vpn(*copy);
  return true;
}

bool FlowOrchestrator::vpn_interrupted(std::int64_t at) {
  return replace_vpn_if([&](const VpnFlow& cur) -> std::optional<VpnFlow> {
    const auto* c = std::get_if<VpnConnected>(&cur);
    if (!c) return std::nullopt;
    return VpnInterrupted{c->since, c->server, c->vpn_ip, c->gateway, at};
  });
}

bool FlowOrchestrator::vpn_restored(std::int64_t now) {
  return replace_vpn_if([&](const VpnFlow& cur) -> std::optional<VpnFlow> {
    const auto* i = std::get_if<VpnInterrupted>(&cur);
    if (!i) return std::nullopt;
    auto restored = link_of(*i);
    // Leaves the interruption out of the connected time. With since 1000, interrupted at 1600 and
    // restored at 1660, since becomes 1060, so the time shown goes on from 600 seconds. A clock
    // that was set back counts as an interruption of 0.
    restored.since = i->since + std::max<std::int64_t>(0, now - i->interrupted_at);
    return restored;
  });
}

bool FlowOrchestrator::vpn_auth_required(std::int64_t deadline) {
  return replace_vpn_if([&](const VpnFlow& cur) -> std::optional<VpnFlow> {
    std::optional<VpnConnected> link;
    if (const auto* c = std::get_if<VpnConnected>(&cur)) link = *c;
    // A repeated request keeps the link and its start time and replaces only the deadline.
    if (const auto* r = std::get_if<VpnAuthRequired>(&cur)) link = link_of(*r);
    if (!link) return std::nullopt;
    return VpnAuthRequired{link->since, link->server, link->vpn_ip, link->gateway, deadline};
  });
}

bool FlowOrchestrator::vpn_reauth_settled(std::int64_t deadline) {
  return replace_vpn_if([&](const VpnFlow& cur) -> std::optional<VpnFlow> {
    const auto* r = std::get_if<VpnAuthRequired>(&cur);
    // The deadline identifies the sign-in being settled. If 500 was replaced by 800, a late call
    // with 500 changes nothing.
    if (!r || r->deadline != deadline) return std::nullopt;
    return link_of(*r);
  });
}

FlowSnapshot FlowOrchestrator::snapshot() const {
  // All four locks are held together until the copy is made, so the states in it were all current
  // at the same moment.
  std::lock_guard auth_lock(auth_mu_);
  std::lock_guard preflight_lock(preflight_mu_);
  std::lock_guard vpn_lock(vpn_mu_);
  std::lock_guard update_lock(update_mu_);
  return FlowSnapshot{auth_, preflight_, vpn_, update_};
}

// ------------------------------------------------------------ process cell

namespace {
std::atomic<FlowOrchestrator*> g_orchestrator{nullptr};
}  // namespace

void init(std::unique_ptr<FlowOrchestrator> orchestrator) {
  FlowOrchestrator* expected = nullptr;
  // Ownership is released only when the exchange succeeds. Otherwise the pointer still owns the
  // newcomer and deletes it on return.
  if (g_orchestrator.compare_exchange_strong(expected, orchestrator.get())) {
    // Lives until the process ends.
    (void)orchestrator.release();
  }
}

FlowOrchestrator& get() {
  auto* o = g_orchestrator.load();
  if (!o) lib::fatal_stop("FlowOrchestrator not initialized \u2014 call flow::init() in setup()");
  return *o;
}

}  // namespace pallacor::flow
