/*
 * Fills a command environment with the process's own defaults.
 */
#include "commands/command_env.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace pallacor::commands {

Expected<std::filesystem::path> executable_dir() {
  std::error_code ec;
  // The link names the running program's file, whatever the working directory is.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return unexpected("the executable's folder is unknown: " + ec.message());
  return exe.parent_path();
}

CommandEnv default_command_env(std::shared_ptr<lib::AppHandle> app, boost::asio::any_io_executor executor,
                               boost::asio::any_io_executor blocking_pool) {
  CommandEnv env;
  env.app = std::move(app);
  env.executor = std::move(executor);
  env.blocking_pool = std::move(blocking_pool);
  // The function itself is stored, so a failed lookup reaches whoever calls it, not start-up.
  env.resource_dir = executable_dir;
  env.opener = platform::opener::system_url_opener();
  env.applying_shown = std::make_shared<update::ApplyingShown>();
  // Members not set above, such as echo and save_dialog, stay empty.
  return env;
}

}  // namespace pallacor::commands
