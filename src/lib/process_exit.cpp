/*
 * Flushes the registered loggers and both output streams by hand, because std::_Exit need not do
 * so.
 */
#include "lib/process_exit.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>

namespace pallacor::lib {

void exit_process(int code) {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace pallacor::lib
