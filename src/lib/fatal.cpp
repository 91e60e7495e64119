/*
 * Ends the process through std::_Exit, which runs no destructors and need not write out buffered
 * data, so loggers and streams are flushed first.
 */
#include "lib/fatal.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/log.h"

namespace pallacor::lib {

namespace {
void flush_everything() {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(stdout);
  std::fflush(stderr);
}
}  // namespace

void fatal_stop(std::string_view message) {
  log::target(log::kRoot)->error("{}", message);
  flush_everything();
  // Message and newline are joined so that one fwrite carries the whole line.
  std::string line(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}

void exit_process(int code) {
  flush_everything();
  std::_Exit(code);
}

}  // namespace pallacor::lib
