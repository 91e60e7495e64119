#include "app/arguments.h"

#include <string_view>

namespace pallacor::app {

Arguments parse_arguments(std::span<const char* const> args, bool automation_built) {
  Arguments parsed;
  for (const char* arg : args) {
    const std::string_view text(arg ? arg : "");
    if (text != "--automation") continue;  // other arguments go to a running instance as they are
    if (!automation_built) {
      parsed.error = "--automation is only available in test builds (configure with -DPALLACOR_AUTOMATION=ON)";
      return parsed;
    }
    parsed.automation = true;
  }
  return parsed;
}

}  // namespace pallacor::app
