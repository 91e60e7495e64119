// Taking a command's arguments, in the order its table row lists them:
// managed states by their type, the application handle and the calling
// window from the call, values from the call's argument object by key. The
// first argument that cannot be taken rejects the call with an error that
// names its key and the command; the arguments after it are not read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_call.h"
#include "lib/app_handle.h"
#include "util/expected.h"
#include "util/json.h"

namespace pallacor::commands {

// What the argument takers read: the call, its parsed argument object and
// the application it came to.
struct ArgSource {
  std::string_view command;
  util::JsonValue args = util::JsonValue::object();
  std::string window_label;
  std::shared_ptr<lib::AppHandle> app;
};

// The call's argument object; anything but an object counts as an empty one.
util::JsonValue parse_call_args(std::string_view args_json);

// "invalid args `<key>` for command `<command>`: <reason>".
std::string argument_error(std::string_view key, std::string_view command, std::string_view reason);

// A managed state, found by its type; the key only names it.
template <class T>
struct StateArg {
  using type = std::shared_ptr<T>;
  std::string_view key;
  Expected<type> take(const ArgSource& source) const {
    auto value = source.app ? source.app->states().try_get<T>() : nullptr;
    if (!value)
      return unexpected("state not managed for field `" + std::string(key) + "` on command `" +
                        std::string(source.command) + "`");
    return value;
  }
};

struct AppArg {
  using type = std::shared_ptr<lib::AppHandle>;
  std::string_view key = "app";
  Expected<type> take(const ArgSource& source) const;
};

// The calling window: its label, and the geometry window fitting works on
// (none when the window system offers none, as without a display).
struct CallingWindow {
  std::string label;
  std::shared_ptr<lib::Window> window;
};
struct WindowArg {
  using type = CallingWindow;
  std::string_view key = "window";
  Expected<type> take(const ArgSource& source) const;
};

// A required text.
struct TextArg {
  using type = std::string;
  std::string_view key;
  Expected<type> take(const ArgSource& source) const;
};

// An optional text: an absent key and JSON null both mean none.
struct OptionalTextArg {
  using type = std::optional<std::string>;
  std::string_view key;
  Expected<type> take(const ArgSource& source) const;
};

// A JSON integer from 0 to 4,294,967,295; a fraction, a sign, a text or an
// absent key is refused.
struct U32Arg {
  using type = std::uint32_t;
  std::string_view key;
  Expected<type> take(const ArgSource& source) const;
};

}  // namespace pallacor::commands
