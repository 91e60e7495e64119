#include "app/arguments.h"

namespace pallacor::app {

Arguments parse_arguments(std::span<const char* const> args, bool automation_built) {
  Arguments parsed;
  for (const char* arg : args) {
    const std::string_view text(arg ? arg : "");
    if (text == "--json-lines") {
      parsed.json_lines = true;
    } else if (text == "--help" || text == "-h") {
      parsed.help = true;
    } else if (text == "--version") {
      parsed.version = true;
    } else if (text == "--automation") {
      if (!automation_built) {
        parsed.error = "--automation is only available in test builds (configure with -DPALLACOR_AUTOMATION=ON)";
        return parsed;
      }
      parsed.automation = true;
    } else {
      parsed.error = "unknown argument: " + std::string(text);
      return parsed;
    }
  }
  return parsed;
}

std::string usage_line(std::string_view program, bool automation_built) {
  return "usage: " + std::string(program) + " [--json-lines]" + (automation_built ? " [--automation]" : "") +
         " [--help] [--version]";
}

}  // namespace pallacor::app
