#include "app/startup_objects.h"

#include "app/main_window.h"
#include "revocation/session_ending.h"

namespace pallacor::app {

std::string wan_ip_url(std::string_view ccd_host) { return "https://" + std::string(ccd_host) + "/wan-ip"; }

std::optional<std::string> profile_endpoint(const brand::VpnConfig& vpn) {
  if (vpn.mode == "backend") return vpn.config_endpoint;
  return std::nullopt;
}

std::shared_ptr<SharedAuthManager> make_auth_manager(const brand::BrandConfig& brand,
                                                     boost::asio::any_io_executor blocking_pool) {
  auth::AuthEnvironment env;
  env.restore_main_window = [](AppHandle& app) { restore_main_window(app); };
  env.end_refused_session = [] { revocation::end_session_refresh_refused(); };
  return runtime::make_async_shared<auth::AuthManager>(
      auth::auth_manager_new(brand.keycloak, brand.auth.acr_values, std::move(blocking_pool), std::move(env)));
}

std::shared_ptr<ccd::CcdClient> make_ccd_client(const brand::BrandConfig& brand,
                                                boost::asio::any_io_executor blocking_pool) {
  return ccd::CcdClient::create(brand.api.ccd_endpoint, profile_endpoint(brand.vpn), std::move(blocking_pool));
}

std::shared_ptr<SharedAuthManager> auth_manager_state(AppHandle& app) { return app.state<SharedAuthManager>(); }

}  // namespace pallacor::app
