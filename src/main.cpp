// The client's entry point: the desktop shell when a display is there,
// otherwise the client without a window; with --json-lines, the JSON-lines
// driver on the standard streams.
//
// Built a second time as the demo client (PALLACOR_DEMO): the demo brand is
// linked in instead of the product's, and the local peers' CA file, the
// service double's socket and the uid that must own it are fixed by the
// demo build target. The release executable has none of this in it.
#include <unistd.h>

#include <cstdio>
#include <span>

#include "app/json_lines_driver.h"
#include "commands/dispatcher.h"
#include "app/arguments.h"
#include "lib/log_console.h"
#include "app/startup.h"
#ifdef PALLACOR_HAVE_SHELL
#include "shell/gtk_shell.h"
#endif
#ifdef PALLACOR_DEMO
#include "demo_settings.h"
#endif

int main(int argc, char** argv) {
  using namespace pallacor;
  const app::Arguments args = app::parse_arguments(std::span<const char* const>(argv + 1, argc > 0 ? argc - 1 : 0));
  if (args.error) {
    std::fprintf(stderr, "pallacor: %s\n", args.error->c_str());
    return 2;
  }
  const bool automation = args.automation;
  const bool json_lines = args.json_lines;
  // Standard output is the driver's channel: from the first log line on,
  // the console log goes to standard error.
  if (json_lines) log::console_to_stderr();
  app::ClientParts parts = app::headless_parts();
#ifdef PALLACOR_DEMO
  demo::apply_demo_settings(parts);
#endif
  if (json_lines) {
    parts.make_shell = [](const app_context::AppContext& context) -> std::unique_ptr<app::Shell> {
      return std::make_unique<app::JsonLinesShell>(context, commands::invoke_handler, STDIN_FILENO, STDOUT_FILENO,
                                                   /*handle_signals=*/true);
    };
    app::run(std::move(parts));
  }
#ifdef PALLACOR_HAVE_SHELL
  if (shell::display_available()) {
    parts.make_shell = [automation](const app_context::AppContext& context) {
      shell::GtkShellOptions options;
      options.automation = automation;
      options.invoke_handler = commands::invoke_handler;
      return shell::make_gtk_shell(context, std::move(options));
    };
    app::run(std::move(parts));
  }
  std::puts("pallacor: no display; running headless (no window). To see the window without a display, run it under "
            "xvfb-run, or drive it with --json-lines. SIGINT or SIGTERM quits.");
#else
  (void)automation;
  std::puts("pallacor: built without the desktop shell; running headless. SIGINT or SIGTERM quits.");
#endif
  std::fflush(stdout);
  app::run(std::move(parts));
}
