/*
 * Builds the sign-in manager and the gateway client from the brand, along with the addresses
 * derived from it. run_client creates both objects before the shell exists and registers them as
 * managed state, which is where auth_manager_state later finds the sign-in manager.
 */
#include "app/startup_objects.h"

#include "app/main_window.h"
#include "lib/fatal_stop.h"
#include "revocation/session_ending.h"

namespace pallacor::app {

std::string wan_ip_url(std::string_view ccd_host) { return "https://" + std::string(ccd_host) + "/wan-ip"; }

// With mode "Backend" the result is empty even if config_endpoint is set.
std::optional<std::string> profile_endpoint(const brand::VpnConfig& vpn) {
  if (vpn.mode == "backend") return vpn.config_endpoint;
  return std::nullopt;
}

std::shared_ptr<SharedAuthManager> make_auth_manager(const brand::BrandConfig& brand,
                                                     boost::asio::any_io_executor blocking_pool,
                                                     http::ClientOptions idp_trust) {
  auth::AuthEnvironment env;
  env.idp_client_options = std::move(idp_trust);
  // The app handle arrives with the call, as none exists yet when the manager is built.
  env.restore_main_window = [](AppHandle& app) { restore_main_window(app); };
  env.end_refused_session = [] { revocation::end_session_refresh_refused(); };
  return runtime::make_async_shared<auth::AuthManager>(
      auth::auth_manager_new(brand.keycloak, brand.auth.acr_values, std::move(blocking_pool), std::move(env)));
}

std::shared_ptr<ccd::CcdClient> make_ccd_client(const brand::BrandConfig& brand,
                                                boost::asio::any_io_executor blocking_pool,
                                                std::optional<http::ClientOptions> trust) {
  // Tests for presence, not content: default options passed explicitly still take the branch
  // below.
  if (!trust)
    return ccd::CcdClient::create(brand.api.ccd_endpoint, profile_endpoint(brand.vpn), std::move(blocking_pool));
  try {
    return std::make_shared<ccd::CcdClient>(brand.api.ccd_endpoint, profile_endpoint(brand.vpn),
                                            std::move(blocking_pool), ccd::device_key_auth_headers(), std::move(trust));
  } catch (const std::exception&) {
    // Must not return, because no client follows to hand back.
    lib::fatal_stop("HTTP client (TLS backend) must initialise");
  }
}

std::shared_ptr<SharedAuthManager> auth_manager_state(AppHandle& app) { return app.state<SharedAuthManager>(); }

}  // namespace pallacor::app
