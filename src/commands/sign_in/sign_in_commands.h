// The commands that start, abandon, resume and end a browser sign-in. The
// sign-in itself belongs to the session; these drive it, open the browser,
// log, and tell the interface which screen to show.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "auth/auth_manager.h"
#include "brand/brand_config.h"
#include "commands/command_env.h"
#include "lib/app_handle.h"
#include "util/expected.h"

namespace pallacor::commands::sign_in {

// The authorization URL as JSON text. Errors: those of begin_login
// ("auth.login_in_progress", ...), "auth.browser_open_failed[: <e>]".
boost::asio::awaitable<Expected<std::string>> auth_begin_login(std::shared_ptr<lib::AppHandle> app,
                                                               std::shared_ptr<auth::SharedAuthManager> auth,
                                                               std::optional<std::string> email, const CommandEnv& env);
// null, always.
boost::asio::awaitable<Expected<std::string>> auth_cancel_login(std::shared_ptr<lib::AppHandle> app,
                                                                std::shared_ptr<auth::SharedAuthManager> auth,
                                                                const CommandEnv& env);
// null. Errors: "auth.login_not_pending", "auth.bad_config[: <e>]",
// "auth.browser_open_failed[: <e>]".
boost::asio::awaitable<Expected<std::string>> auth_reopen_browser(std::shared_ptr<lib::AppHandle> app,
                                                                  std::shared_ptr<auth::SharedAuthManager> auth,
                                                                  std::shared_ptr<brand::BrandConfig> brand,
                                                                  const CommandEnv& env);
// null once the sign-out has run through.
boost::asio::awaitable<Expected<std::string>> logout(std::shared_ptr<lib::AppHandle> app, const CommandEnv& env);

}  // namespace pallacor::commands::sign_in
