// Installing the VPN sign-in page handler in the VPN manager during the
// setup step.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "brand/brand_config.h"
#include "lib/app_handle.h"
#include "vpn/vpn_manager.h"
#include "app/floor_names.h"

namespace pallacor::app {

// The handler: opens brand-host pages through the application's opener. It
// keeps its own copies of the handle and the brand.
vpn::WebAuthHandler make_web_auth_handler(std::shared_ptr<AppHandle> app, brand::BrandConfig brand);

// Under the manager's lock stores `handler`, dropping the one stored before.
boost::asio::awaitable<void> install_web_auth_handler(std::shared_ptr<vpn::SharedVpnManager> vpn_manager,
                                                      vpn::WebAuthHandler handler);

}  // namespace pallacor::app
