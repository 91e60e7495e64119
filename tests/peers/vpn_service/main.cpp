// The VPN service double on its own: serves the healthy script, changed by
// any named scripts given, on a Unix socket until SIGINT or SIGTERM. The
// client accepts it only when started with this process's uid as the
// expected owner.
//
//   vpn_service_double --socket PATH [--script NAME]... [--step-ms N] [--web-auth-url URL]
//                      [--update-key MINISIGN_PUB_FILE]
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "vpn_service_double.h"

int main(int argc, char** argv) {
  std::string path;
  std::vector<std::string> scripts;
  std::string update_key;
  pallacor::peers::NamedScriptOptions options;
  options.step = std::chrono::milliseconds(300);
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--socket") == 0) {
      path = argv[i + 1];
    } else if (std::strcmp(argv[i], "--script") == 0) {
      scripts.emplace_back(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--step-ms") == 0) {
      options.step = std::chrono::milliseconds(std::atoi(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--update-key") == 0) {
      update_key = argv[i + 1];
    } else if (std::strcmp(argv[i], "--web-auth-url") == 0) {
      options.web_auth_url = argv[i + 1];
    } else {
      path.clear();
      break;
    }
  }
  if (path.empty()) {
    std::string names;
    for (const auto& n : pallacor::peers::named_script_names()) names += " " + n;
    std::fprintf(stderr, "usage: %s --socket PATH [--script NAME]... [--step-ms N] [--web-auth-url URL] [--update-key FILE]\nscripts:%s\n",
                 argv[0], names.c_str());
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the serving thread starts

  pallacor::peers::VpnServiceDouble service(path);
  pallacor::peers::apply_named_script(service, "healthy", options);
  if (!update_key.empty()) service.set_update_public_key(update_key);
  for (const auto& name : scripts) {
    if (!pallacor::peers::apply_named_script(service, name, options)) {
      std::fprintf(stderr, "unknown script: %s\n", name.c_str());
      return 2;
    }
  }
  std::printf("VPN service double listening on %s\n", path.c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
