#include "app_context/app_context.h"

#include "platform/folders/folders.h"
#include "update/updater.h"

namespace pallacor::app_context {

UserFolders user_folders(std::string_view identifier) {
  // Without a usable home the client still runs; its files then live in the
  // temporary folder for this run.
  const auto fallback = std::filesystem::temp_directory_path() / identifier;
  UserFolders f;
  auto data = platform::folders::app_local_data_dir(identifier);
  auto config = platform::folders::app_config_dir(identifier);
  f.data = data ? *data : fallback;
  f.logs = f.data / "logs";
  f.config = config ? *config : fallback;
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
