/*
 * Each command works out one target and passes it to a shared opener. Success is the JSON text
 * null, and failures carry the code app.open_failed, with a detail where one is available. No body
 * awaits anything, so each occupies its executor thread until the system's opener call returns.
 */
#include "commands/misc/link_commands.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation as mismatched
// with its allocation; both come from asio's own frame allocator.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <filesystem>
#include <system_error>

#include "commands/misc/support_link.h"
#include "lib/coded_error.h"
#include "lib/log.h"

namespace pallacor::commands::links {

namespace {

// The answer must itself be JSON text, so success is the word null and not an empty string.
Expected<std::string> open_target(lib::AppHandle& app, std::string_view target) {
  if (auto opened = app.open_url(target); !opened)
    return unexpected(lib::coded_error("app.open_failed", opened.error()));
  return std::string("null");
}

}  // namespace

boost::asio::awaitable<Expected<std::string>> open_imprint(std::shared_ptr<lib::AppHandle> app,
                                                           std::shared_ptr<brand::BrandConfig> brand,
                                                           const CommandEnv&) {
  co_return open_target(*app, brand->product.imprint_url);
}

boost::asio::awaitable<Expected<std::string>> open_privacy(std::shared_ptr<lib::AppHandle> app,
                                                           std::shared_ptr<brand::BrandConfig> brand,
                                                           const CommandEnv&) {
  // The privacy page is optional in the brand, so it is tested before the dereference; the opener
  // is not called and there is no detail to add.
  if (!brand->product.privacy_url) co_return unexpected(std::string("app.open_failed"));
  co_return open_target(*app, *brand->product.privacy_url);
}

boost::asio::awaitable<Expected<std::string>> open_account(std::shared_ptr<lib::AppHandle> app,
                                                           std::shared_ptr<brand::BrandConfig> brand,
                                                           const CommandEnv&) {
  // open_target takes a view; the temporary string from account_url lives until that call has
  // returned.
  co_return open_target(*app, account_url(*brand));
}

boost::asio::awaitable<Expected<std::string>> open_support(std::shared_ptr<lib::AppHandle> app,
                                                           std::shared_ptr<brand::BrandConfig> brand, std::string kind,
                                                           const CommandEnv&) {
  // An unknown kind, a contact the brand lacks and a malformed contact all come back empty and
  // give the same bare code.
  const auto link = support_link(*brand, kind);
  if (!link) co_return unexpected(std::string("app.open_failed"));
  co_return open_target(*app, *link);
}

boost::asio::awaitable<Expected<std::string>> open_licenses(std::shared_ptr<lib::AppHandle> app,
                                                            const CommandEnv& env) {
  // A resource_dir set in the environment takes precedence; otherwise the notices are looked for
  // beside the executable.
  auto folder = env.resource_dir ? env.resource_dir() : executable_dir();
  if (!folder) co_return unexpected(lib::coded_error("app.open_failed", folder.error()));
  const auto path = *folder / kLicenceNoticesFile;
  // With an error code the check does not throw: a missing file, a directory and a failed status
  // query all read as false and are answered as "file missing".
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    log::target("zelvo_gateway_lib::commands")->warn("[app] {} missing in the resource dir", kLicenceNoticesFile);
    co_return unexpected(lib::coded_error("app.open_failed", "file missing"));
  }
  co_return open_target(*app, path.string());
}

}  // namespace pallacor::commands::links
