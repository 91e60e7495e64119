// The updater's log target; its lines begin with "[updater] ".
#pragma once

#include <memory>

#include "lib/log.h"

namespace pallacor::update {

const std::shared_ptr<spdlog::logger>& updater_log();

}  // namespace pallacor::update
