#include "commands/dispatcher.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation as mismatched
// with its allocation; both come from asio's own frame allocator.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <exception>
#include <mutex>

#include "commands/command_table.h"
#include "lib/log.h"
#include "util/json.h"

namespace pallacor::commands {

namespace {

std::mutex env_mu;
std::shared_ptr<const CommandEnv> installed_env;

std::shared_ptr<const CommandEnv> current_env() {
  std::lock_guard lock(env_mu);
  return installed_env;
}

void answer(const CommandCall& call, Expected<std::string> outcome) {
  if (outcome)
    call.resolve(std::move(*outcome));
  else
    call.reject(util::to_text(util::JsonValue(outcome.error())));
}

ArgSource source_of(const CommandCall& call, const CommandRow& row, const CommandEnv& env) {
  return ArgSource{row.name, parse_call_args(call.args_json()), call.window_label(), env.app};
}

// Owns the environment and the call for as long as the command runs: the
// window may close and the environment be replaced meanwhile.
boost::asio::awaitable<void> run_call(const CommandRow* row, CommandCall call, std::shared_ptr<const CommandEnv> env) {
  auto outcome = co_await row->run_task(source_of(call, *row, *env), *env);
  answer(call, std::move(outcome));
}

}  // namespace

void install_dispatcher(CommandEnv env) {
  auto shared = std::make_shared<const CommandEnv>(std::move(env));
  std::lock_guard lock(env_mu);
  installed_env = std::move(shared);
}

bool invoke_handler(const CommandCall& call) {
  const CommandRow* row = find_command(call.name());
  if (!row) return false;
  auto env = current_env();
  if (!env) {
    // Start-up installs the environment before the event loop delivers a
    // call; a call before that has nothing to run on.
    call.reject(util::to_text(util::JsonValue("command " + call.name() + " called before start-up finished")));
    return true;
  }
  if (row->runs_on == RunsOn::MainThread) {
    answer(call, row->run_now(source_of(call, *row, *env), *env));
    return true;
  }
  // Detached: nobody waits for the task and nothing cancels it. A body that
  // throws still answers its call.
  boost::asio::co_spawn(env->executor, run_call(row, call, env), [call](std::exception_ptr failure) {
    if (!failure) return;
    std::string what = "command failed";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    log::target("zelvo_gateway_lib::commands")->error("[commands] {} ended abnormally: {}", call.name(), what);
    call.reject(util::to_text(util::JsonValue(what)));
  });
  return true;
}

}  // namespace pallacor::commands
