// The client's entry point: the desktop shell when a display is there,
// otherwise the client without a window.
#include <cstdio>
#include <span>

#include "commands/dispatcher.h"
#include "app/arguments.h"
#include "app/startup.h"
#ifdef PALLACOR_HAVE_SHELL
#include "shell/gtk_shell.h"
#endif

int main(int argc, char** argv) {
  using namespace pallacor;
  const app::Arguments args = app::parse_arguments(std::span<const char* const>(argv + 1, argc > 0 ? argc - 1 : 0));
  if (args.error) {
    std::fprintf(stderr, "pallacor: %s\n", args.error->c_str());
    return 2;
  }
  const bool automation = args.automation;
  app::ClientParts parts = app::headless_parts();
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
            "xvfb-run. SIGINT or SIGTERM quits.");
#else
  (void)automation;
  std::puts("pallacor: built without the desktop shell; running headless. SIGINT or SIGTERM quits.");
#endif
  std::fflush(stdout);
  app::run(std::move(parts));
}
