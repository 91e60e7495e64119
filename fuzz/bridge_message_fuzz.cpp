// A message from the page through the command bridge to a command's
// arguments: the bridge's reading of the message, the argument object as the
// dispatcher reads it back, and the argument takers. The same bytes also go
// through the bridge's writing of a payload into the page's script. None may
// crash; the arguments reach the command as the page wrote them; a taken
// argument is the value under its key; and a payload is written as one JSON
// value without a raw line or paragraph separator.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "app_context/command_bridge.h"
#include "commands/command_args.h"
#include "util/json.h"
#include "util/json_reader.h"

using namespace pallacor;

namespace {

void check_error(const std::string& why, std::string_view key, std::string_view command) {
  if (!why.starts_with(commands::argument_error(key, command, ""))) __builtin_trap();
}

void check_arguments(const app_context::BridgeMessage& message) {
  // As the bridge hands the call on and the dispatcher reads it back.
  const std::string args_json = message.args.dump(-1, ' ', false, util::JsonValue::error_handler_t::replace);
  commands::ArgSource source{message.cmd, commands::parse_call_args(args_json), "main", nullptr};
  if (source.args != message.args) __builtin_trap();

  for (std::string_view key : {"id", "name", "url"}) {
    const auto it = source.args.find(std::string(key));
    const util::JsonValue* value = it == source.args.end() ? nullptr : &*it;
    if (auto text = commands::TextArg{key}.take(source)) {
      if (!value || !value->is_string() || *value != *text) __builtin_trap();
    } else {
      check_error(text.error(), key, source.command);
    }
    if (auto optional = commands::OptionalTextArg{key}.take(source)) {
      if (optional->has_value() != (value && value->is_string())) __builtin_trap();
    } else {
      check_error(optional.error(), key, source.command);
    }
    if (auto number = commands::U32Arg{key}.take(source)) {
      if (!value || !value->is_number_unsigned() || value->get<std::uint64_t>() != *number) __builtin_trap();
    } else {
      check_error(number.error(), key, source.command);
      if (value && value->is_number_unsigned() &&
          value->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
        __builtin_trap();
    }
  }
}

void check_script_value(std::string_view payload) {
  const auto written = app_context::CommandBridge::script_value(payload);
  if (!written) return;
  if (written->find("\xE2\x80\xA8") != std::string::npos || written->find("\xE2\x80\xA9") != std::string::npos)
    __builtin_trap();
  const auto again = util::read_json_value(*written);
  if (!again) __builtin_trap();
  if (!payload.empty() && *again != *util::read_json_value(payload)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto message = app_context::parse_bridge_message(text)) check_arguments(*message);
  check_script_value(text);
  return 0;
}
