// What the page may call. The page reaches the shell through named calls:
// the application's commands (handed to the command dispatcher) and the
// shell's own host operations ("plugin:<module>|<operation>"). Only six host
// operations are open to the page, and only to window "main" showing the
// embedded files; everything else is refused here, in the core, so a page
// that was tampered with or navigated elsewhere gains nothing.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace pallacor::app_context {

// The host operations open to the page.
inline constexpr std::array<std::string_view, 6> kAllowedHostOperations = {
    "plugin:event|listen",    "plugin:event|unlisten",        "plugin:window|close",
    "plugin:window|minimize", "plugin:window|start_dragging", "plugin:window|toggle_maximize",
};

// The application's own commands, all open to the page.
inline constexpr std::array<std::string_view, 35> kAppCommands = {
    "get_brand",
    "get_version",
    "get_locale",
    "flow_snapshot",
    "get_state",
    "auth_begin_login",
    "auth_cancel_login",
    "auth_reopen_browser",
    "preflight_run",
    "logout",
    "vpn_connect",
    "vpn_disconnect",
    "vpn_auth_reopen",
    "get_stats",
    "get_ping",
    "vpn_crypto",
    "check_update",
    "install_update",
    "update_applying_shown",
    "upload_diagnostics_bundle",
    "save_diagnostics_bundle",
    "devices_list",
    "device_remove",
    "device_info",
    "rdp_list",
    "rdp_open",
    "rdp_save",
    "web_apps_list",
    "web_app_open",
    "open_imprint",
    "open_privacy",
    "open_account",
    "open_support",
    "open_licenses",
    "window_fit",
};

enum class CallKind { HostOperation, AppCommand };

struct CallOrigin {
  std::string window_label;  // the calling window
  bool embedded = false;     // the page came from the embedded files
};

class AccessList {
 public:
  // Nothing when the call may go on (its kind in `kind`), else the refusal
  // text that the page receives.
  std::optional<std::string> refuse(std::string_view call, const CallOrigin& origin, CallKind* kind = nullptr) const;
};

bool is_host_operation(std::string_view call);

}  // namespace pallacor::app_context
