/*
 * Turns the arguments of one call into typed values. The object parse_call_args returns is what
 * the text and number takers search by key; each then checks the JSON kind and returns either the
 * value or an argument_error. No take changes its ArgSource, so none needs another to have run
 * first.
 */
#include "commands/command_args.h"

#include <limits>

#include "util/json_reader.h"

namespace pallacor::commands {

namespace {

std::string found_text(const util::JsonValue& value) {
  // A float also passes is_number, so its test must come first: 1.5 would otherwise be reported as
  // an integer.
  if (value.is_string()) return "a string";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number_float()) return "the floating point number " + util::to_text(value);
  if (value.is_number()) return "the integer " + util::to_text(value);
  if (value.is_array()) return "a sequence";
  if (value.is_object()) return "a map";
  return "null";
}

const util::JsonValue* member(const ArgSource& source, std::string_view key) {
  const auto it = source.args.find(std::string(key));
  return it == source.args.end() ? nullptr : &*it;
}

}  // namespace

util::JsonValue parse_call_args(std::string_view args_json) {
  // The strict reader: a NUL byte or a repeated key does not slip through.
  auto read = util::read_json_value(args_json);
  // Text that cannot be parsed goes on as a call without keys, so a required key is later reported
  // as missing.
  if (!read || !read->is_object()) return util::JsonValue::object();
  return std::move(*read);
}

std::string argument_error(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

Expected<AppArg::type> AppArg::take(const ArgSource& source) const {
  if (!source.app) return unexpected(argument_error(key, source.command, "no application"));
  return source.app;
}

Expected<WindowArg::type> WindowArg::take(const ArgSource& source) const {
  CallingWindow calling{source.window_label, nullptr};
  // Another label leaves the window null, yet the take succeeds, so the command must test the
  // pointer.
  if (source.app && source.window_label == lib::kMainWindowLabel) calling.window = source.app->main_window();
  return calling;
}

Expected<TextArg::type> TextArg::take(const ArgSource& source) const {
  const auto* value = member(source, key);
  if (!value) return unexpected(argument_error(key, source.command, "missing required key " + std::string(key)));
  if (!value->is_string())
    return unexpected(
        argument_error(key, source.command, "invalid type: " + found_text(*value) + ", expected a string"));
  return value->get<std::string>();
}

Expected<OptionalTextArg::type> OptionalTextArg::take(const ArgSource& source) const {
  const auto* value = member(source, key);
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string())
    return unexpected(
        argument_error(key, source.command, "invalid type: " + found_text(*value) + ", expected a string"));
  return std::optional<std::string>(value->get<std::string>());
}

Expected<U32Arg::type> U32Arg::take(const ArgSource& source) const {
  const auto* value = member(source, key);
  if (!value) return unexpected(argument_error(key, source.command, "missing required key " + std::string(key)));
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // 4294967295 passes here. 4294967296 and -1 reach the next test and are called an invalid value,
  // while 5.0 is a float, passes neither and is called an invalid type.
  if (value->is_number_unsigned() && value->get<std::uint64_t>() <= kMax)
    return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  if (value->is_number_integer())  // negative, or beyond 32 bits
    return unexpected(argument_error(key, source.command,
                                     "invalid value: " + found_text(*value) + ", expected an unsigned 32-bit integer"));
  return unexpected(argument_error(key, source.command,
                                   "invalid type: " + found_text(*value) + ", expected an unsigned 32-bit integer"));
}

}  // namespace pallacor::commands
