// The desktop shell on Linux: a GtkApplication (one instance per user session
// through D-Bus), the frameless main window holding a WebKitGTK web view that
// shows the embedded interface, the command bridge between page and core, and
// a tray icon (GtkStatusIcon: it reports left clicks, which the restore needs,
// and shows in any XEmbed tray host).
#pragma once

#include <memory>
#include <string>

#include "app_context/app_context.h"
#include "commands/command_call.h"
#include "lib/app_handle.h"

namespace pallacor::shell {

struct GtkShellOptions {
  // Lets WebKitWebDriver drive the window (tests only; off by default). It
  // also turns the single-instance hand-over off, so that a test session can
  // start beside a running client.
  bool automation = false;
  commands::InvokeHandler invoke_handler;
};

// Needs a display; check `display_available()` first.
std::unique_ptr<lib::Shell> make_gtk_shell(const app_context::AppContext& context, GtkShellOptions options);

// Whether GTK can open the display named by the environment.
bool display_available();

// The version of the WebKitGTK library the process runs on ("2.44.1"), as
// the library itself reports it at run time.
std::string webkit_runtime_version();

}  // namespace pallacor::shell
