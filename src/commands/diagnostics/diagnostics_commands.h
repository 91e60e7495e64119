// The two ways the user hands a diagnostics bundle to support: save it as a
// file, or upload it to the gateway and read out the identifier support
// finds it by. Both make the same encrypted bundle first.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "brand/brand_config.h"
#include "ccd/ccd_client.h"
#include "diagnostics/bundle_assembly.h"
#include "diagnostics/session_report.h"
#include "lib/ui_language.h"
#include "platform/dialog/save_dialog.h"
#include "util/clock.h"
#include "util/expected.h"

namespace pallacor::commands::diagnostics {

// Largest encrypted bundle the gateway takes (bytes; not 900 KiB).
inline constexpr std::size_t kMaxUploadBytes = 900'000;

// The managed states and the seams of both commands.
struct DiagnosticsCall {
  std::shared_ptr<brand::BrandConfig> brand;
  pallacor::diagnostics::SessionStates states;  // auth, vpn, wanIp, telemetry, rdpState
  std::shared_ptr<ccd::CcdClient> ccd;          // the upload only
  pallacor::diagnostics::SessionEnvironment session;
  pallacor::diagnostics::BundleEnvironment bundle;
  // The save command only.
  std::shared_ptr<platform::dialog::SaveDialog> dialog;
  std::function<std::optional<std::filesystem::path>()> desktop_folder = platform::dialog::desktop_folder;
  lib::UiLanguage language = lib::UiLanguage::En;
  const util::Clock* clock = &util::system_clock();
  // The upload's identifier after "diag-"; new_diag_id when empty.
  std::function<Expected<std::string>()> new_diag_id;
};

// "diag.too_large: <KiB>" for a bundle over kMaxUploadBytes.
std::optional<std::string> upload_size_error(std::size_t bundle_bytes);

// "diagnose-YYYYMMDD-HHMMSS.age" of `unix_ms`, in UTC.
std::string default_bundle_file_name(std::int64_t unix_ms);

// 8 lower-case hex digits of 4 random bytes.
Expected<std::string> new_diag_id();

// The saved file's path as a JSON text, or null when the user cancelled.
// Errors: "diag.bundle_failed...", "diag.dialog_failed: <e>",
// "diag.path_invalid: URL is not a valid path", "diag.save_failed: <e>".
boost::asio::awaitable<Expected<std::string>> save_diagnostics_bundle(DiagnosticsCall call);

// {"diagId": ...} as a JSON text. Errors: "diag.bundle_failed...",
// "diag.too_large: <KiB>", the sign-in and refresh codes, the upload's codes.
boost::asio::awaitable<Expected<std::string>> upload_diagnostics_bundle(DiagnosticsCall call);

}  // namespace pallacor::commands::diagnostics
