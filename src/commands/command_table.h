// The table of the application's commands: one row per command with its
// exact name, where it runs, and its body bound to the arguments it takes,
// in their order. A row is built by `task(...)` or `main_thread(...)`:
//
//   task("device_remove", devices::device_remove,
//        TextArg{"slug"}, StateArg<auth::SharedAuthManager>{"auth"}, StateArg<ccd::CcdClient>{"ccd"})
//
// where the body takes the arguments' values in the same order (a
// `std::string`, then two `std::shared_ptr`s) plus, last, the
// `const CommandEnv&`, and yields awaitable<Expected<std::string>> (a task)
// or Expected<std::string> (the main thread): the result as JSON text, or
// the error text the call is rejected with.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "commands/command_args.h"
#include "commands/command_env.h"
#include "util/expected.h"

namespace pallacor::commands {

enum class RunsOn { MainThread, Task };

using TaskRun = std::function<boost::asio::awaitable<Expected<std::string>>(ArgSource, const CommandEnv&)>;
using MainThreadRun = std::function<Expected<std::string>(ArgSource, const CommandEnv&)>;

struct CommandRow {
  std::string_view name;
  RunsOn runs_on = RunsOn::Task;
  std::vector<std::string_view> arg_keys;  // in the order they are taken
  TaskRun run_task;                        // RunsOn::Task
  MainThreadRun run_now;                   // RunsOn::MainThread
};

// All commands, in the order of the interface's command list.
std::span<const CommandRow> command_table();

// The row named exactly `name` (case and every byte count), or null.
const CommandRow* find_command(std::string_view name);

namespace detail {

// Takes the arguments one after the other; stops at the first that fails,
// so the ones after it are never read.
template <class... Done>
Expected<std::tuple<Done...>> take_rest(const ArgSource&, std::tuple<Done...> done) {
  return done;
}
template <class... Done, class First, class... Rest>
auto take_rest(const ArgSource& source, std::tuple<Done...> done, const First& first, const Rest&... rest)
    -> Expected<std::tuple<Done..., typename First::type, typename Rest::type...>> {
  auto value = first.take(source);
  if (!value) return unexpected(std::move(value).error());
  return take_rest(source, std::tuple_cat(std::move(done), std::tuple<typename First::type>(std::move(*value))),
                   rest...);
}
template <class... Takers>
Expected<std::tuple<typename Takers::type...>> take_all(const ArgSource& source, const Takers&... takers) {
  return take_rest(source, std::tuple<>(), takers...);
}

// A free coroutine holding copies of everything it uses: the row's
// function object may be copied or go while the task runs.
template <class Body, class... Takers>
boost::asio::awaitable<Expected<std::string>> run_task_row(Body body, ArgSource source, const CommandEnv& env,
                                                           std::tuple<Takers...> takers) {
  auto args = std::apply([&](const auto&... t) { return take_all(source, t...); }, takers);
  if (!args) co_return unexpected(std::move(args).error());
  co_return co_await std::apply([&](auto&... values) { return body(std::move(values)..., env); }, *args);
}

}  // namespace detail

template <class Body, class... Takers>
CommandRow task(std::string_view name, Body body, Takers... takers) {
  CommandRow row{name, RunsOn::Task, {takers.key...}, {}, {}};
  row.run_task = [body, takers = std::tuple<Takers...>(takers...)](ArgSource source, const CommandEnv& env) {
    return detail::run_task_row(body, std::move(source), env, takers);
  };
  return row;
}

template <class Body, class... Takers>
CommandRow main_thread(std::string_view name, Body body, Takers... takers) {
  CommandRow row{name, RunsOn::MainThread, {takers.key...}, {}, {}};
  row.run_now = [body, takers = std::tuple<Takers...>(takers...)](ArgSource source,
                                                                  const CommandEnv& env) -> Expected<std::string> {
    auto args = std::apply([&](const auto&... t) { return detail::take_all(source, t...); }, takers);
    if (!args) return unexpected(std::move(args).error());
    return std::apply([&](auto&... values) { return body(std::move(values)..., env); }, *args);
  };
  return row;
}

}  // namespace pallacor::commands
