// Preflight: before a connect, whether the user has the VPN permission,
// the VPN service answers, the gateway is reachable and will give routes
// and (in the "backend" mode) a profile. A run never fails: its progress and
// checks travel through the preflight flow.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth/auth_manager.h"
#include "brand/brand_config.h"
#include "ccd/ccd_client.h"
#include "ccd/wire_records.h"
#include "flow/states.h"
#include "lib/app_handle.h"
#include "machine_id/device_identity.h"
#include "util/expected.h"
#include "vpn/vpn_manager.h"

namespace pallacor::commands {

// The gateway's last preflight answer and the e-mail address of the user
// it was for; read only when the gateway rate-limits a later run.
class PreflightAnswerCache {
 public:
  void store(std::string key, ccd::ServerPreflight answer);
  // The stored answer when it was stored for `key`, byte for byte.
  std::optional<ccd::ServerPreflight> for_key(const std::string& key) const;

 private:
  mutable std::mutex mu_;
  std::optional<std::pair<std::string, ccd::ServerPreflight>> slot_;
};

PreflightAnswerCache& process_preflight_cache();

struct PreflightEnv {
  PreflightAnswerCache* cache = &process_preflight_cache();
  // The device description of the "X-Device" header, from the brand's
  // machine-identifier key; collect_device_identity when empty.
  std::function<Expected<machine_id::DeviceIdentity>(const std::string& machine_id_key)> device_identity;
  // Ends the session for a revoked device; end_session_if_revoked with the
  // orchestrator's application when empty.
  std::function<void(const std::string& blocker)> end_session_if_revoked;
};

// A passed check gives `success_detail`; a failed one its refusal code
// (a missing reason counts as "unknown").
flow::PreflightCheck check_from_server(std::string name, const ccd::ServerCheck& check, std::string success_detail,
                                       const std::string& group);

// "<name> (<detail>)" per failed check, in order.
std::vector<std::string> join_failed_checks(const std::vector<flow::PreflightCheck>& checks);

// Whether the service answers "get-status" with a state (connects the pipe
// when needed).
boost::asio::awaitable<bool> query_service_status(vpn_ipc::VpnIpcClient client);

boost::asio::awaitable<void> run_preflight(std::shared_ptr<auth::SharedAuthManager> auth,
                                           std::shared_ptr<vpn::SharedVpnManager> vpn,
                                           std::shared_ptr<ccd::CcdClient> ccd,
                                           std::shared_ptr<brand::BrandConfig> brand, PreflightEnv env);

}  // namespace pallacor::commands
