#include "runtime/runtime.h"

#include <pthread.h>

namespace pallacor::runtime {

namespace {

thread_local Runtime* t_current = nullptr;

// Names show in debuggers and `top -H`; Linux caps them at 15 characters.
void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : options_(options),
      io_work_(io_.get_executor()),
      pool_(options.blocking_threads == 0 ? 1 : options.blocking_threads, [this] {
        name_this_thread("pallacor-block");
        t_current = this;
      }) {}

Runtime::~Runtime() {
  stop();
  join();
}

void Runtime::start() {
  if (started_) throw std::logic_error("Runtime::start called twice");
  started_ = true;
  // The id is set before any task can ask is_runtime_thread().
  std::promise<void> id_known;
  auto id_ready = id_known.get_future();
  runtime_thread_ = std::thread([this, &id_known] {
    name_this_thread("pallacor-rt");
    t_current = this;
    runtime_thread_id_ = std::this_thread::get_id();
    id_known.set_value();
    io_.run();
    t_current = nullptr;
  });
  id_ready.wait();
  pool_.start();
}

void Runtime::stop() {
  io_work_.reset();
  io_.stop();
  pool_.stop();
}

void Runtime::join() {
  if (runtime_thread_.joinable()) runtime_thread_.join();
  pool_.join();
}

Runtime* Runtime::current() { return t_current; }

}  // namespace pallacor::runtime
