// The client's entry point. `pallacor` is the client without a window; when
// a display is named it hands over (exec, same process) to the window
// executable beside it, so that a client that shows no window never loads
// GTK, WebKit and the display stack they pull in. With --json-lines it stays
// the client without a window and runs the JSON-lines driver on the
// standard streams.
//
// Built a second time as the demo client (PALLACOR_DEMO): the demo brand is
// linked in instead of the product's, and the local peers' CA file, the
// service double's socket and the uid that must own it are fixed by the
// demo build target. The release executable has none of this in it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "app/json_lines_driver.h"
#include "commands/dispatcher.h"
#include "app/arguments.h"
#include "lib/app_identity.h"
#include "lib/log_console.h"
#include "app/startup.h"
#ifdef PALLACOR_HAVE_SHELL
#include "commands/command_env.h"
#include "shell/gtk_save_dialog.h"
#include "shell/gtk_shell.h"
#endif
#ifdef PALLACOR_DEMO
#include "demo_settings.h"
#endif
#include "shell/web_process_environment.h"

namespace {

[[maybe_unused]] constexpr const char* kNoDisplay =
    "pallacor: no display; running headless (no window). To see the window without a display, run it under "
    "xvfb-run, or drive it with --json-lines. SIGINT or SIGTERM quits.";

[[maybe_unused]] bool display_named() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// The name the program was started by, without its folder.
std::string program_name(const char* argv0) {
  const std::string path = argv0 != nullptr && *argv0 != '\0' ? argv0 : "pallacor";
  return path.substr(path.rfind('/') + 1);
}

#ifdef PALLACOR_WINDOW_EXECUTABLE

// Replaces this process with the window executable of the same folder and
// the same arguments. Returns only when that fails.
void exec_window_executable(char** argv, bool automation) {
  // WebKit reads these as it loads, before the window's main() could set
  // them.
  pallacor::shell::set_web_process_environment(automation);
  std::string self(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return;
  self.resize(static_cast<std::size_t>(n));
  const std::string path = self.substr(0, self.rfind('/') + 1) + PALLACOR_WINDOW_EXECUTABLE;
  ::execv(path.c_str(), argv);
  std::fprintf(stderr, "pallacor: cannot start the window (%s: %s)\n", path.c_str(), std::strerror(errno));
}
#endif

}  // namespace

int main(int argc, char** argv) {
  using namespace pallacor;
  const app::Arguments args = app::parse_arguments(std::span<const char* const>(argv + 1, argc > 0 ? argc - 1 : 0));
  const std::string program = program_name(argc > 0 ? argv[0] : nullptr);
  // A command line that cannot start a client still brings the running one
  // back, as a start without arguments would (a second start is how a user
  // finds a window hidden to the tray, whatever a desktop file or script
  // adds to it); only with no client running is it refused.
  std::optional<std::string> unusable_arguments;
  if (args.error) {
    unusable_arguments = program + ": " + *args.error + "\n" + app::usage_line(program);
  } else if (args.help) {
    std::printf("%s\n", app::usage_line(program).c_str());
    return 0;
  } else if (args.version) {
    std::printf("%s %s\n", program.c_str(), std::string(lib::kPackageVersion).c_str());
    return 0;
  }
  // Such a start is a plain one: no switch it named counts.
  [[maybe_unused]] const bool automation = args.automation && !unusable_arguments;
  const bool json_lines = args.json_lines && !unusable_arguments;
#if defined(PALLACOR_WINDOW_EXECUTABLE) && !defined(PALLACOR_HAVE_SHELL)
  // First, while this process has one thread (setenv is not safe beside
  // threads that read the environment). The driver needs no window.
  if (!json_lines && display_named()) exec_window_executable(argv, automation);
#endif
#if defined(PALLACOR_HAVE_SHELL)
  // An executable with the shell built in (the demo client, and the window
  // executable started some other way than through the launcher) sets for
  // WebKit what the launcher would have set, at the same point: one thread.
  if (!json_lines && display_named()) shell::set_web_process_environment(automation);
#endif
  // Standard output is the driver's channel: from the first log line on,
  // the console log goes to standard error.
  if (json_lines) log::console_to_stderr();
  app::ClientParts parts = app::headless_parts();
#ifdef PALLACOR_DEMO
  // Only a client that runs talks to the demo's peers.
  if (!unusable_arguments) demo::apply_demo_settings(parts);
#endif
  parts.single_instance = app::SingleInstance::headless;
  parts.unusable_arguments = std::move(unusable_arguments);
  if (json_lines) {
    parts.single_instance = app::SingleInstance::driver;
    parts.make_shell = [](const app_context::AppContext& context) -> std::unique_ptr<app::Shell> {
      return std::make_unique<app::JsonLinesShell>(context, commands::invoke_handler, STDIN_FILENO, STDOUT_FILENO,
                                                   /*handle_signals=*/true);
    };
    app::run(std::move(parts));
  }
#if defined(PALLACOR_HAVE_SHELL)
  // Only a named display is tried, as the launcher decides: GTK's start
  // without one still makes folders (GLib's fallback runtime folder).
  if (display_named() && shell::display_available()) {
    // Files are saved through GTK's own chooser, shown on the window's thread.
    parts.complete_commands = [before = std::move(parts.complete_commands)](commands::CommandEnv& env) {
      if (before) before(env);
      env.save_dialog = shell::make_gtk_save_dialog();
      env.complete_diagnostics = [before = std::move(env.complete_diagnostics)](commands::diagnostics::DiagnosticsCall& call) {
        if (before) before(call);
        call.bundle.sources.probes.webview_version = [] { return std::optional(shell::webkit_runtime_version()); };
      };
    };
    // A window driven by WebDriver starts beside a running client, as its
    // hand-over is off too.
    parts.single_instance = automation ? app::SingleInstance::off : app::SingleInstance::window;
    parts.make_shell = [automation](const app_context::AppContext& context) {
      shell::GtkShellOptions options;
      options.automation = automation;
      options.invoke_handler = commands::invoke_handler;
      return shell::make_gtk_shell(context, std::move(options));
    };
    app::run(std::move(parts));
  }
#endif
  // A start that may only hand over runs nothing, headless or not.
  if (!parts.unusable_arguments) {
#if defined(PALLACOR_HAVE_SHELL) || defined(PALLACOR_WINDOW_EXECUTABLE)
    std::puts(kNoDisplay);
#else
    std::puts("pallacor: built without the desktop shell; running headless. SIGINT or SIGTERM quits.");
#endif
    std::fflush(stdout);
  }
  app::run(std::move(parts));
}
