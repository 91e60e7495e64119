/*
 * Sends both member orders through one dump template, so they share layout and escapes.
 */
#include "util/json.h"

namespace pallacor::util {
namespace {

template <class Json>
std::string dump(const Json& value, int indent) {
  // The replace handler matters: nlohmann's default one throws on invalid UTF-8.
  return value.dump(indent, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// An indent of -1 selects nlohmann's compact form.
std::string to_text(const JsonValue& value) { return dump(value, -1); }
std::string to_text(const JsonRecord& value) { return dump(value, -1); }
std::string to_pretty_text(const JsonValue& value) { return dump(value, 2); }
std::string to_pretty_text(const JsonRecord& value) { return dump(value, 2); }

void write_json_string(std::string_view text, std::string& out) { out += dump(JsonValue(std::string(text)), -1); }

}  // namespace pallacor::util
