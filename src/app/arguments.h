// The client's command line. It takes one switch, "--automation", which
// hands the window to WebKitWebDriver: a test tool that lets whoever runs it
// drive the signed-in client. Only a build made with the test option
// (PALLACOR_AUTOMATION) accepts it; a release build refuses it loudly
// instead of starting. Other arguments are left to the shell.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace pallacor::app {

#ifdef PALLACOR_AUTOMATION
inline constexpr bool kAutomationBuilt = true;
#else
inline constexpr bool kAutomationBuilt = false;
#endif

struct Arguments {
  bool automation = false;
  std::optional<std::string> error;  // set: print it and end with code 2
};

// `args` without the program name.
Arguments parse_arguments(std::span<const char* const> args, bool automation_built = kAutomationBuilt);

}  // namespace pallacor::app
