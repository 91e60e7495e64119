// The application's fixed definition: package information, identifier and
// per-user folders, the one window, the content security policy, the
// embedded interface files and the interface's access list. Built once at
// start-up, read-only afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app_context/access_list.h"
#include "app_context/asset_provider.h"
#include "lib/app_identity.h"

namespace pallacor::app_context {

struct PackageInfo {
  std::string product_name = "Pallacor";
  std::string version{lib::kPackageVersion};
  std::string authors;
  std::string description;
  std::string package_name = "zelvo-gateway";
};

inline constexpr std::string_view kIdentifier = lib::kAppIdentifier;

// The one window, labelled "main". Sizes in logical pixels.
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Pallacor";
  int width = 448;
  int height = 720;
  int min_width = 400;
  int min_height = 460;
  bool decorations = false;
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool center = true;
  bool shadow = true;
  bool transparent = false;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool drag_drop = true;
  bool zoom_hotkeys = false;
  bool javascript = true;
  bool private_browsing = false;
};

// The per-user folders named after the identifier (on Linux under the XDG
// base directories).
struct UserFolders {
  std::filesystem::path data;    // local application data: web view data, logs, caches
  std::filesystem::path logs;    // data / "logs"
  std::filesystem::path config;  // holds ".window-state.json"
  std::filesystem::path cache;   // the web view's caches
};
UserFolders user_folders(std::string_view identifier = kIdentifier);

// The origin on which the shell answers the page's command requests.
inline constexpr std::string_view kIpcOrigin = "http://ipc.localhost";

// The policy served with every page: ten directives joined by "; ", with
// `script_hashes` (each "'sha256-...'") added to "script-src".
std::string content_security_policy(const std::vector<std::string>& script_hashes = {});

struct AppContext {
  PackageInfo package;
  std::string identifier{kIdentifier};
  WindowConfig window;
  const AssetProvider* assets = nullptr;
  const AccessList* access = nullptr;

  // The policy for one served page, with the shared script hashes and the
  // page's own.
  std::string csp_for(std::string_view page_key) const;
};

AppContext build_app_context(const AssetProvider& assets);

}  // namespace pallacor::app_context
