// Logging: every line carries its module target (the logger's name) and
// begins its message with a bracketed area prefix ("[auth] ...").
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace pallacor::log {

// Log targets of the modules.
inline constexpr std::string_view kRoot = "zelvo_gateway_lib";

// The logger for a module target ("zelvo_gateway_lib::auth"). Every logger
// writes to the process's shared sinks; the same name gives the same logger.
std::shared_ptr<spdlog::logger> target(std::string_view name);

}  // namespace pallacor::log
