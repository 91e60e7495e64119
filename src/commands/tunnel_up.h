// Whether the VPN tunnel is up, for commands that offer something only
// through it. The manager's lock is held only to read the state, so a slow
// command never holds VPN control.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "vpn/vpn_manager.h"

namespace pallacor::commands {

// True only in the state connected; false without a manager.
boost::asio::awaitable<bool> tunnel_up(std::shared_ptr<vpn::SharedVpnManager> vpn);

}  // namespace pallacor::commands
