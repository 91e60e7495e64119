// Installing the VPN sign-in page handler in the VPN manager during the
// setup step.
#pragma once

#include <memory>

#include "brand/brand_config.h"
#include "lib/app_handle.h"
#include "vpn/vpn_manager.h"
#include "app/floor_names.h"

namespace pallacor::app {

// The handler: opens brand-host pages through the application's opener. It
// keeps its own copies of the handle and the brand.
vpn::WebAuthHandler make_web_auth_handler(std::shared_ptr<AppHandle> app, brand::BrandConfig brand);

// Takes the manager's lock (blocking the calling thread, never a runtime
// thread) and stores `handler`, dropping the one stored before.
void install_web_auth_handler(vpn::SharedVpnManager& vpn_manager, vpn::WebAuthHandler handler);

}  // namespace pallacor::app
