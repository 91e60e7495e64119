#include "lib/log.h"

#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>
#include <string>

namespace pallacor::log {

std::shared_ptr<spdlog::logger> target(std::string_view name) {
  static std::mutex mu;
  static auto console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  std::lock_guard lock(mu);
  const std::string key(name);
  if (auto existing = spdlog::get(key)) return existing;
  auto logger = std::make_shared<spdlog::logger>(key, console);
  logger->set_level(spdlog::level::debug);
  logger->set_pattern("%Y-%m-%d %H:%M:%S [%n][%l] %v");
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace pallacor::log
