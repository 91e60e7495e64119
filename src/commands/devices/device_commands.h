// The user's registered devices at the gateway: list them, remove one (and
// forget this computer's device key when the removed entry was this
// computer), and what this computer is called and how its key is kept.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "auth/auth_manager.h"
#include "ccd/ccd_client.h"
#include "ccd/wire_records.h"
#include "commands/command_env.h"
#include "device_key/shared_device_key.h"
#include "util/expected.h"

namespace pallacor::commands::devices {

// {devices, limit, allowlistActive}, members in this order.
std::string write_device_list(const ccd::DeviceList& list);
// {name, keyProtection, error}, members in this order.
std::string write_device_info(const device_key::DeviceInfo& info);

boost::asio::awaitable<Expected<std::string>> devices_list(std::shared_ptr<auth::SharedAuthManager> auth,
                                                           std::shared_ptr<ccd::CcdClient> ccd, const CommandEnv& env);
// true when the removed entry was this computer. Errors:
// "devices.not_registered" (nothing sent), the list's and removal's codes.
boost::asio::awaitable<Expected<std::string>> device_remove(std::string slug,
                                                            std::shared_ptr<auth::SharedAuthManager> auth,
                                                            std::shared_ptr<ccd::CcdClient> ccd, const CommandEnv& env);
boost::asio::awaitable<Expected<std::string>> device_info(const CommandEnv& env);

}  // namespace pallacor::commands::devices
