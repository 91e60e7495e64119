// The VPN service double on its own: serves the healthy script, changed by
// any named scripts given, on a Unix socket until SIGINT or SIGTERM. The
// client accepts it only when started with this process's uid as the
// expected owner.
//
//   vpn_service_double --socket PATH [--script NAME]... [--step-ms N] [--web-auth-url URL]
//                      [--update-key MINISIGN_PUB_FILE] [--hold-disconnect]
//
// --help prints the usage and ends with 0.
// --hold-disconnect: each "disconnect" is accepted, and the tunnel stays
// "disconnecting" until the double receives SIGUSR1 (a test's way to look
// at the client while it waits for the tear-down).
#include <algorithm>
#include <csignal>
#include <exception>
#include <optional>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "vpn_service_double.h"

namespace {

void print_usage(std::FILE* out, const char* program) {
  std::string names;
  for (const auto& n : pallacor::peers::named_script_names()) names += " " + n;
  std::fprintf(out,
               "usage: %s --socket PATH [--script NAME]... [--step-ms N] [--web-auth-url URL] [--update-key FILE] "
               "[--hold-disconnect]\nscripts:%s\n",
               program, names.c_str());
}

int usage(const char* program, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program, why.c_str());
  print_usage(stderr, program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  std::vector<std::string> scripts;
  std::string update_key;
  pallacor::peers::NamedScriptOptions options;
  options.step = std::chrono::milliseconds(300);
  bool hold_disconnect = false;
  for (int i = 1; i < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_usage(stdout, argv[0]);
      return 0;
    }
    if (arg == "--hold-disconnect") {
      hold_disconnect = true;
      --i;  // a flag without a value
      continue;
    }
    if (arg != "--socket" && arg != "--script" && arg != "--step-ms" && arg != "--web-auth-url" &&
        arg != "--update-key")
      return usage(argv[0], "unknown argument " + arg);
    if (i + 1 >= argc) return usage(argv[0], arg + " needs a value");
    const std::string value = argv[i + 1];
    if (arg == "--socket") {
      path = value;
    } else if (arg == "--script") {
      scripts.push_back(value);
    } else if (arg == "--step-ms") {
      char* end = nullptr;
      const long ms = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || ms < 0 || ms > 600000) return usage(argv[0], "not a step in ms: " + value);
      options.step = std::chrono::milliseconds(ms);
    } else if (arg == "--update-key") {
      update_key = value;
    } else {
      options.web_auth_url = value;
    }
  }
  if (path.empty()) return usage(argv[0], "--socket is required");
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the serving thread starts

  const auto known = pallacor::peers::named_script_names();
  for (const auto& name : scripts) {
    if (std::find(known.begin(), known.end(), name) == known.end()) return usage(argv[0], "unknown script " + name);
  }
  std::optional<pallacor::peers::VpnServiceDouble> service;
  try {
    service.emplace(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: cannot start: %s\n", argv[0], e.what());
    return 1;
  }
  pallacor::peers::apply_named_script(*service, "healthy", options);
  if (!update_key.empty()) service->set_update_public_key(update_key);
  for (const auto& name : scripts) pallacor::peers::apply_named_script(*service, name, options);
  std::printf("VPN service double listening on %s\n", path.c_str());
  std::fflush(stdout);
  if (hold_disconnect) service->set_stay_disconnecting(true);
  for (int sig = 0; sigwait(&set, &sig) == 0;) {
    if (sig != SIGUSR1) break;
    if (hold_disconnect) service->finish_disconnect();
  }
  return 0;
}
