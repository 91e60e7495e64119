// The read-only commands the interface starts with: the process language,
// the flows, the brand, the version, and which screen to show for whom.
// None of them rejects once its arguments are taken.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "auth/auth_manager.h"
#include "brand/brand_config.h"
#include "commands/command_env.h"
#include "lib/app_handle.h"
#include "util/expected.h"
#include "vpn/vpn_manager.h"

namespace pallacor::commands::state {

// "de" or "en" (the one-time detection runs on first use).
Expected<std::string> get_locale(const CommandEnv& env);
// The four flows, taken under their locks in the order auth, preflight, vpn, update.
Expected<std::string> flow_snapshot(const CommandEnv& env);

boost::asio::awaitable<Expected<std::string>> get_brand(std::shared_ptr<brand::BrandConfig> brand,
                                                        const CommandEnv& env);
boost::asio::awaitable<Expected<std::string>> get_version(std::shared_ptr<lib::AppHandle> app, const CommandEnv& env);

// {user: null}; {screen: "dashboard", user} when connected; else
// {screen: "preflight", user}. Each lock is held only for its copy.
boost::asio::awaitable<Expected<std::string>> get_state(std::shared_ptr<auth::SharedAuthManager> auth,
                                                        std::shared_ptr<vpn::SharedVpnManager> vpn,
                                                        const CommandEnv& env);

}  // namespace pallacor::commands::state
