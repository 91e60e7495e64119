#include "commands/dispatcher.h"

#include "brand/load_brand.h"
#include "brand/serialize_brand.h"
#include "flow/orchestrator.h"
#include "lib/app_identity.h"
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
  if (name == "get_brand") {
    // The brand is fixed at build time and was checked at start-up; its JSON
    // form never changes while the process runs.
    static const std::string brand_json = brand::serialize_brand(brand::load_brand());
    call.resolve(brand_json);
    return true;
  }
  if (name == "get_version") {
    call.resolve(util::to_text(util::JsonValue(std::string(lib::kPackageVersion))));
    return true;
  }
  if (name == "flow_snapshot") {
    call.resolve(flow::snapshot_to_json(flow::get().snapshot()));
    return true;
  }
  return false;
}

}  // namespace pallacor::commands
