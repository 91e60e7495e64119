// The workplace commands of the interface: the listing of the user's RDP
// workplaces, and opening or saving one of them from a verified cached copy.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "auth/auth_manager.h"
#include "ccd/ccd_client.h"
#include "lib/app_handle.h"
#include "lib/ui_language.h"
#include "platform/dialog/save_dialog.h"
#include "platform/opener/url_opener.h"
#include "rdp/ensure_cached.h"
#include "rdp/rdp_state.h"
#include "util/expected.h"
#include "vpn/vpn_manager.h"

namespace pallacor::commands::rdp {

// The managed states and the seams of the workplace commands.
struct RdpCall {
  std::shared_ptr<lib::AppHandle> app;
  std::shared_ptr<auth::SharedAuthManager> auth;        // "auth"
  std::shared_ptr<ccd::CcdClient> ccd;                  // "ccd"
  std::shared_ptr<pallacor::rdp::RdpShared> rdp;        // "rdpState"
  std::shared_ptr<vpn::SharedVpnManager> vpn;           // "vpn"; rdp_open only
  std::shared_ptr<platform::opener::UrlOpener> opener;  // rdp_open only
  // rdp_save only.
  std::shared_ptr<platform::dialog::SaveDialog> dialog;
  std::function<std::optional<std::filesystem::path>()> desktop_folder = platform::dialog::desktop_folder;
  lib::UiLanguage language = lib::UiLanguage::En;
};

// The download of one workplace file with the session's token, repeated
// once after a token refresh.
pallacor::rdp::FetchFile gateway_fetch(std::shared_ptr<auth::SharedAuthManager> auth,
                                       std::shared_ptr<ccd::CcdClient> ccd);

// {"available", "tenants", "files"} as a JSON text. Errors: the sign-in and
// refresh codes, "rdp.cache_failed: ...", the gateway client's listing
// errors.
boost::asio::awaitable<Expected<std::string>> rdp_list(RdpCall call);

// "null" once the cached copy is handed to the system's handler. Errors:
// "rdp.not_connected", those of ensure_cached, "rdp.cache_failed: ...",
// "rdp.hash_mismatch", "rdp.open_failed: <e>".
boost::asio::awaitable<Expected<std::string>> rdp_open(RdpCall call, std::string tenant, std::string file);

// The saved path as a JSON text, "null" when the user cancelled. Errors:
// those of ensure_cached, "rdp.dialog_failed: <e>",
// "rdp.path_invalid: URL is not a valid path", "rdp.save_failed: <e>".
boost::asio::awaitable<Expected<std::string>> rdp_save(RdpCall call, std::string tenant, std::string file);

// "Remote Desktop connection" in English, "Remotedesktopverbindung" in German.
std::string rdp_filter_name(lib::UiLanguage language);

}  // namespace pallacor::commands::rdp
