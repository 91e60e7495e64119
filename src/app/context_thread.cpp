/*
 * Hands a callable by address to a one-off pthread with an enlarged stack and blocks until it
 * ends; failures on either side end the process, so a return means the callable completed.
 */
#include "app/context_thread.h"

#include <pthread.h>

#include <cstdio>
#include <exception>

#include "lib/fatal_stop.h"
#include "lib/process_exit.h"

namespace pallacor::app {

namespace {

constexpr int kContextFailureExitCode = 101;

// Catches everything here, since an exception leaving a thread's start function would call
// std::terminate and lose the exit code.
void* context_thread_main(void* arg) {
  const auto& build = *static_cast<const std::function<void()>*>(arg);
  try {
    build();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "creating the generated application context failed: %s\n", e.what());
    exit_process(kContextFailureExitCode);
  } catch (...) {
    std::fprintf(stderr, "creating the generated application context failed\n");
    exit_process(kContextFailureExitCode);
  }
  return nullptr;
}

}  // namespace

void run_on_context_thread(const std::function<void()>& build) {
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0;
  if (started) {
    // A refused stack size skips the creation, so `build` never runs on a default-sized stack.
    started =
        pthread_attr_setstacksize(&attr, kContextThreadStackBytes) == 0 &&
        pthread_create(&thread, &attr, context_thread_main, const_cast<void*>(static_cast<const void*>(&build))) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) fatal_stop("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
}

}  // namespace pallacor::app
