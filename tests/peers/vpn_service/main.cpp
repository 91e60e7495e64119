// The VPN service double on its own: serves the healthy script on a Unix
// socket until SIGINT or SIGTERM. The client accepts it only when started
// with this process's uid as the expected owner.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "vpn_service_double.h"

int main(int argc, char** argv) {
  std::string path;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--socket") == 0) path = argv[i + 1];
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: %s --socket PATH\n", argv[0]);
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the serving thread starts

  pallacor::peers::VpnServiceDouble service(path);
  service.set_connect_events(pallacor::peers::healthy_connect_events(std::chrono::milliseconds(300)));
  std::printf("VPN service double listening on %s\n", path.c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
