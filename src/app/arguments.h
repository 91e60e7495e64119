// The client's command line. "--json-lines" runs the JSON-lines driver on
// the standard streams instead of a window. "--automation", the other switch,
// hands the window to WebKitWebDriver: a test tool that lets whoever runs it
// drive the signed-in client. Only a build made with the test option
// (PALLACOR_AUTOMATION) accepts it; a release build refuses it loudly
// instead of starting. "--help" (or "-h") and "--version" print and end;
// any other argument makes the command line unusable rather than being
// ignored: such a start only hands over to a running client, and is refused
// with the usage line when none runs (see ClientParts::unusable_arguments).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pallacor::app {

#ifdef PALLACOR_AUTOMATION
inline constexpr bool kAutomationBuilt = true;
#else
inline constexpr bool kAutomationBuilt = false;
#endif

struct Arguments {
  bool automation = false;
  bool json_lines = false;
  bool help = false;     // print the usage line, end with 0
  bool version = false;  // print the version, end with 0
  // Set: the command line cannot start a client. Such a start hands over to
  // the user's running client and ends with 0; with none running it prints
  // this with the usage line and ends with code 2.
  std::optional<std::string> error;
};

// `args` without the program name.
Arguments parse_arguments(std::span<const char* const> args, bool automation_built = kAutomationBuilt);

// "usage: <program> [--json-lines] ...", naming the switches this build takes.
std::string usage_line(std::string_view program, bool automation_built = kAutomationBuilt);

}  // namespace pallacor::app
