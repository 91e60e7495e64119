/*
 * Turns a shell plugin value into its fixed text name, a literal that stays valid for the whole
 * process.
 */
#include "lib/app_handle.h"

namespace pallacor::lib {

std::string_view plugin_name(ShellPlugin plugin) {
  switch (plugin) {
    case ShellPlugin::Opener:
      return "opener";
    case ShellPlugin::Dialog:
      return "dialog";
    case ShellPlugin::SingleInstance:
      return "single-instance";
    case ShellPlugin::Log:
      return "log";
    case ShellPlugin::WindowState:
      return "window-state";
    case ShellPlugin::Process:
      return "process";
    case ShellPlugin::Updater:
      return "updater";
  }
  // Reached only by a value outside the enumerators, such as a cast 7.
  return "unknown";
}

}  // namespace pallacor::lib
