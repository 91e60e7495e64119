#include "commands/dispatcher.h"

#include "flow/orchestrator.h"
#include "lib/ui_language.h"
#include "util/json.h"

namespace pallacor::commands {

bool invoke_handler(const CommandCall& call) {
  // Compared whole and case-sensitively: "get_Locale" is not a command.
  const std::string& name = call.name();
  if (name == "get_locale") {
    call.resolve(util::to_text(util::JsonValue(std::string(lib::ui_language_code(lib::detect_ui_language())))));
    return true;
  }
  if (name == "flow_snapshot") {
    call.resolve(flow::snapshot_to_json(flow::get().snapshot()));
    return true;
  }
  return false;
}

}  // namespace pallacor::commands
