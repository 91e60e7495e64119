#include "lib/fatal_stop.h"

#include <cstdio>
#include <cstdlib>

#include "lib/log.h"
#include "lib/process_exit.h"

namespace pallacor::lib {

void fatal_stop(std::string_view message) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  log::target(log::kRoot)->error("{}", message);
  // Other threads may still be using process-wide objects: end without
  // running their destructors.
  exit_process(EXIT_FAILURE);
}

}  // namespace pallacor::lib
