// The one process-wide owner of the four flows. Every change of a flow goes
// through it: checked against the flow's table, stored, and pushed to the web
// interface as "flow:auth", "flow:vpn", "flow:preflight" or "flow:update".
// A request the table does not allow is logged and changes nothing.
//
// Locking: one ordinary lock per flow, held by a setter only for the
// check-and-replace. The connection-log entry and the event go out after the
// lock is released, so no flow lock is ever held while the connection log's
// lock is taken or while the shell delivers an event. Only a snapshot holds
// several locks, always in the order auth, preflight, vpn, update; since no
// other operation holds two, there is no lock-order cycle.
#pragma once

#include <cstdint>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>

#include "flow/states.h"
#include "lib/app_handle.h"
#include "lib/connection_log.h"

namespace pallacor::flow {

class FlowOrchestrator {
 public:
  // Every flow starts at its initial state: logged_out, disconnected, idle, idle.
  // `before_logged_out` runs first on every logged_out request (the
  // application resets the workplaces there), whether or not the transition
  // is then accepted.
  explicit FlowOrchestrator(std::shared_ptr<lib::AppHandle> app,
                            lib::ConnectionLog& connection_log = lib::connection_log(),
                            std::function<void(lib::AppHandle&)> before_logged_out = {});

  // Request a transition to `next`. A logged_out request first runs the
  // `before_logged_out` hook, whether or not the transition is then accepted.
  void set_auth(AuthFlow next);
  void set_vpn(VpnFlow next);
  void set_preflight(PreflightFlow next);
  void set_update(UpdateFlow next);

  // Conditional VPN transitions built from the current state under one hold
  // of the lock; true when they changed the flow. Times in Unix seconds.
  // connected → interrupted (interruptedAt = at).
  bool vpn_interrupted(std::int64_t at);
  // interrupted → connected, since moved forward by the interruption's length.
  bool vpn_restored(std::int64_t now);
  // connected or auth_required → auth_required with this deadline.
  bool vpn_auth_required(std::int64_t deadline);
  // auth_required whose deadline equals `deadline` → connected. A newer
  // mid-session sign-in that replaced the deadline makes this a no-op.
  bool vpn_reauth_settled(std::int64_t deadline);

  FlowSnapshot snapshot() const;

  std::shared_ptr<lib::AppHandle> app_handle() const { return app_; }

 private:
  template <class Flow>
  std::optional<Flow> check_and_replace(std::mutex& mu, Flow& current, Flow next, std::string_view flow_name);
  template <class Build>
  bool replace_vpn_if(Build build);
  void announce_vpn(const VpnFlow& copy);
  void emit(std::string_view event, std::string payload);

  std::shared_ptr<lib::AppHandle> app_;
  std::function<void(lib::AppHandle&)> before_logged_out_;
  lib::ConnectionLog& connection_log_;
  mutable std::mutex auth_mu_;
  AuthFlow auth_;
  mutable std::mutex vpn_mu_;
  VpnFlow vpn_;
  mutable std::mutex preflight_mu_;
  PreflightFlow preflight_;
  mutable std::mutex update_mu_;
  UpdateFlow update_;
};

// The connection-log detail of a VPN state: its name, or "error: " and the
// message for error.
std::string vpn_log_detail(const VpnFlow& state);

// Stores the process-wide orchestrator. The first call wins; a later one
// discards the orchestrator it was given.
void init(std::unique_ptr<FlowOrchestrator> orchestrator);

// The process-wide orchestrator. Before `init` the process stops with
// "FlowOrchestrator not initialized — call flow::init() in setup()".
FlowOrchestrator& get();

}  // namespace pallacor::flow
