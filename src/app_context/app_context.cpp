#include "app_context/app_context.h"

#include <cstdlib>

namespace pallacor::app_context {

namespace {
std::filesystem::path xdg_dir(const char* var, const char* fallback_under_home) {
  if (const char* v = std::getenv(var); v && *v == '/') return v;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / fallback_under_home;
}
}  // namespace

UserFolders user_folders(std::string_view identifier) {
  UserFolders f;
  f.data = xdg_dir("XDG_DATA_HOME", ".local/share") / identifier;
  f.logs = f.data / "logs";
  f.config = xdg_dir("XDG_CONFIG_HOME", ".config") / identifier;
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
  return ctx;
}

}  // namespace pallacor::app_context
