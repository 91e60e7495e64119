/*
 * Builds the handler that opens VPN sign-in pages and stores it in the VPN manager under that
 * manager's lock.
 */
#include "app/web_auth_install.h"

#include "vpn/web_auth_handler.h"

namespace pallacor::app {

vpn::WebAuthHandler make_web_auth_handler(std::shared_ptr<AppHandle> app, brand::BrandConfig brand) {
  // Copies of the handler share this one function, and with it the captured handle and brand.
  return std::make_shared<const std::function<Expected<void>(const std::string&)>>(
      [app = std::move(app), brand = std::move(brand)](const std::string& url) {
        return vpn::open_web_auth_url(*app, brand, url);
      });
}

void install_web_auth_handler(vpn::SharedVpnManager& vpn_manager, vpn::WebAuthHandler handler) {
  auto guard = vpn_manager.mutex.lock_blocking();
  vpn_manager.value.set_web_auth_handler(std::move(handler));
}

}  // namespace pallacor::app
