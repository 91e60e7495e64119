#include "lib/fatal_stop.h"

#include <cstdio>
#include <cstdlib>

#include "lib/log.h"

namespace pallacor::lib {

void fatal_stop(std::string_view message) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  log::target(log::kRoot)->error("{}", message);
  log::target(log::kRoot)->flush();
  std::exit(EXIT_FAILURE);
}

}  // namespace pallacor::lib
