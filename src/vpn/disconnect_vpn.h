// The VPN disconnect as the user (and the sign-out) asks for it: the
// interface told, the manager disconnected, the lease given back.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "lib/app_handle.h"
#include "util/expected.h"
#include "vpn/vpn_manager.h"

namespace pallacor::vpn {

// Logs "[vpn] Disconnecting", shows the "disconnecting" screen, runs
// `request_disconnect` on the locked manager and releases the service lease;
// then the "preflight" screen with the error cleared. A refused disconnect
// shows "preflight" with the error and is returned.
boost::asio::awaitable<Expected<void>> disconnect_vpn(std::shared_ptr<lib::AppHandle> app,
                                                      std::shared_ptr<SharedVpnManager> shared);

}  // namespace pallacor::vpn
