// Signing out: the user's own logout and the sign-out that ends a session
// the other side no longer accepts share one sequence.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "lib/app_handle.h"

namespace pallacor::logout {

// Disconnects a VPN that is not disconnected, signs the session out at the
// provider and locally, forgets the web applications, moves the auth flow to
// logged_out and sends the interface to the sign-in screen with `reason` as
// its error (null without one). Never fails: every failure is logged and the
// local session ends regardless.
//
// Lock order: the VPN manager's lock is taken and released before the
// session's, so a refresh holding the session's lock may start this.
boost::asio::awaitable<void> perform_logout(std::shared_ptr<lib::AppHandle> app, std::optional<std::string> reason);

// The `logout` command: logs "[auth] Logout" and signs out without a reason;
// the command answers null.
boost::asio::awaitable<void> logout(std::shared_ptr<lib::AppHandle> app);

}  // namespace pallacor::logout
