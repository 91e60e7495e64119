// The bundle's description of the client's own state when the user asks for
// a bundle: VPN flow, WAN address and telemetry, the sign-in session (claims
// only, never a token), a security summary, the device key with the TPM and
// the workplace list. Written as "session.json".
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "auth/auth_manager.h"
#include "device_key/device_key.h"
#include "device_key/tpm_info.h"
#include "flow/states.h"
#include "flow/telemetry.h"
#include "runtime/async_shared.h"
#include "rdp/rdp_state.h"
#include "util/clock.h"
#include "util/expected.h"
#include "util/json.h"
#include "vpn/vpn_manager.h"

namespace pallacor::diagnostics {

// The managed states the report reads ("auth", "vpn", "wanIp", "telemetry",
// "rdpState").
struct SessionStates {
  std::shared_ptr<auth::SharedAuthManager> auth;
  std::shared_ptr<vpn::SharedVpnManager> vpn;
  std::shared_ptr<runtime::AsyncShared<std::string>> wan_ip;
  std::shared_ptr<runtime::AsyncShared<flow::NetworkTelemetry>> telemetry;
  std::shared_ptr<rdp::RdpShared> rdp;
};

// The process-wide facts the report reads; tests replace each one.
struct SessionEnvironment {
  const util::Clock* clock = &util::system_clock();
  std::function<Expected<std::string>()> jwk_thumbprint;                         // dpop_jwk_thumbprint
  std::function<Expected<std::shared_ptr<device_key::DeviceKey>>()> device_key;  // shared_device_key
  std::function<device_key::TpmInfo()> tpm;                                      // blocking; tpm_info
  std::function<std::optional<std::string>()> key_fallback;                      // key_fallback_note
  std::function<std::string()> hostname;                                         // host_name
  std::function<flow::FlowSnapshot()> snapshot;                                  // flow::get().snapshot()
};

// Never fails: whatever cannot be read takes its fallback. Runs in the
// calling task, taking one lock at a time; the TPM query goes to the
// blocking pool.
boost::asio::awaitable<util::JsonValue> collect_session_info(SessionStates states, SessionEnvironment env = {});

// SHA-256 of the running executable in lower-case hex, or "unknown";
// computed once per process.
std::string binary_hash();

// The interface's content security policy (no script hashes), kept here as
// a copy of the application context's so that the report vouches for the
// policy this build was made with, not for one read back from the shell.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self' ipc: http://ipc.localhost; font-src 'self'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// SHA-256 of kContentSecurityPolicy in lower-case hex.
std::string csp_digest();

// The workplace state's summary: status, available, files, tenants, droppedInvalid,
// lastError.
util::JsonValue workplace_summary(const rdp::RdpInner& state);

}  // namespace pallacor::diagnostics
