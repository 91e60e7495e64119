#include "app_context/app_context.h"

#include "platform/folders/folders.h"
#include "lib/fatal_stop.h"
#include "update/updater.h"

namespace pallacor::app_context {

UserFolders user_folders(std::string_view identifier) {
  // Without a home there is no folder only this user owns; a shared one
  // (under /tmp) could be made first by another local user, who would then
  // read the log and plant the window state. So the client stops instead.
  auto data = platform::folders::app_local_data_dir(identifier);
  auto config = platform::folders::app_config_dir(identifier);
  auto cache = platform::folders::app_cache_dir(identifier);
  for (const auto* found : {&data, &config, &cache}) {
    if (!*found)
      lib::fatal_stop("cannot keep the client's files: " + found->error() + "; set HOME to your home folder");
  }
  UserFolders f;
  f.data = *data;
  f.logs = f.data / "logs";
  f.config = *config;
  f.cache = *cache;
  return f;
}

std::string content_security_policy(const std::vector<std::string>& script_hashes) {
  std::string script_src = "script-src 'self'";
  for (const auto& h : script_hashes) script_src += " " + h;
  const std::string directives[] = {
      "default-src 'none'",
      script_src,
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' data:",
      "connect-src 'self' ipc: " + std::string(kIpcOrigin),
      "font-src 'self'",
      "object-src 'none'",
      "base-uri 'none'",
      "form-action 'none'",
      "frame-ancestors 'none'",
  };
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

std::string AppContext::csp_for(std::string_view page_key) const {
  return content_security_policy(assets ? assets->csp_hashes(page_key) : std::vector<std::string>{});
}

AppContext build_app_context(const AssetProvider& assets) {
  static const AccessList access;
  AppContext ctx;
  ctx.assets = &assets;
  ctx.access = &access;
  ctx.window.title = ctx.package.product_name;
  const auto settings = update::build_updater_settings();
  ctx.updater = {settings.endpoints, settings.public_key};
  return ctx;
}

}  // namespace pallacor::app_context
