// The commands that open the brand's pages, its support contacts and the
// licence notices with the system's default handler. Targets come only from
// the compiled-in brand and the application's resource folder; the
// interface picks a support channel, never an address.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "brand/brand_config.h"
#include "commands/command_env.h"
#include "lib/app_handle.h"
#include "util/expected.h"

namespace pallacor::commands::links {

inline constexpr std::string_view kLicenceNoticesFile = "THIRD-PARTY-NOTICES.txt";

// Each answers null, or "app.open_failed" with the opener's text as detail.
boost::asio::awaitable<Expected<std::string>> open_imprint(std::shared_ptr<lib::AppHandle> app,
                                                           std::shared_ptr<brand::BrandConfig> brand,
                                                           const CommandEnv& env);
// Bare "app.open_failed" without a privacy URL.
boost::asio::awaitable<Expected<std::string>> open_privacy(std::shared_ptr<lib::AppHandle> app,
                                                           std::shared_ptr<brand::BrandConfig> brand,
                                                           const CommandEnv& env);
boost::asio::awaitable<Expected<std::string>> open_account(std::shared_ptr<lib::AppHandle> app,
                                                           std::shared_ptr<brand::BrandConfig> brand,
                                                           const CommandEnv& env);
// Bare "app.open_failed" when the channel gives no link.
boost::asio::awaitable<Expected<std::string>> open_support(std::shared_ptr<lib::AppHandle> app,
                                                           std::shared_ptr<brand::BrandConfig> brand, std::string kind,
                                                           const CommandEnv& env);
// "app.open_failed: file missing" when the resource folder has no such file.
boost::asio::awaitable<Expected<std::string>> open_licenses(std::shared_ptr<lib::AppHandle> app, const CommandEnv& env);

}  // namespace pallacor::commands::links
