/*
 * Creates the updater's logger on the first call and shares it afterwards.
 */
#include "update/updater_log.h"

namespace pallacor::update {

const std::shared_ptr<spdlog::logger>& updater_log() {
  static const auto logger = log::target("zelvo_gateway_lib::updater");
  return logger;
}

}  // namespace pallacor::update
