// The client's entry point. Start-up itself lives in the core library.
#include <cstdio>

#include "lib/startup.h"

int main() {
  std::puts("pallacor: running headless (no window); SIGINT or SIGTERM quits");
  std::fflush(stdout);
  pallacor::lib::run(pallacor::lib::headless_parts());
}
