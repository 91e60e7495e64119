// The two update commands: `check_update` asks the update server whether a
// newer release exists; `install_update` downloads it with progress, has
// its signature checked, writes it into the private download folder and
// hands it to the VPN service, then ends the client so the installer can
// take over. Both report through the update flow ("flow:update") and the
// update-progress notice on "gateway:state-change"; log lines begin with
// "[updater] ".
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/update/applying_shown.h"
#include "diagnostics/updater_exit.h"
#include "flow/states.h"
#include "lib/app_handle.h"
#include "runtime/timer_clock.h"
#include "update/download_folder.h"
#include "update/updater.h"
#include "util/expected.h"
#include "vpn/vpn_manager.h"

namespace pallacor::commands::update {

inline constexpr std::chrono::seconds kCheckLimit{15};      // manifest check
inline constexpr std::chrono::seconds kDownloadLimit{600};  // download and signature check
// How long the exit after the hand-over waits for the page to show the
// applying state: a drawn frame takes some milliseconds; a window that draws
// nothing (hidden, its page stuck) does not keep the installer waiting.
inline constexpr std::chrono::milliseconds kApplyingShownLimit{2000};

// The managed states and the seams of both commands.
struct UpdateCall {
  std::shared_ptr<lib::AppHandle> app;
  std::shared_ptr<vpn::SharedVpnManager> vpn;  // install_update only
  pallacor::update::UpdaterSettings settings = pallacor::update::build_updater_settings();
  // Runs the transfers, the signature check and the file writes.
  boost::asio::any_io_executor blocking_pool;
  // The private folder the release folders are made in.
  std::function<Expected<std::filesystem::path>()> download_root = pallacor::update::default_download_root;
  // What the two limits are measured on.
  const runtime::TimerClock* clock = &runtime::system_timer_clock();
  // Set right before the exit is requested after the service took the
  // installer; the exit then skips the VPN clean-up.
  std::function<void()> set_updater_exit = pallacor::diagnostics::set_updater_exit_requested;
  // The page's word that it shows the applying state, which the exit waits
  // for (at most kApplyingShownLimit); none where no page shows the flow
  // (no window: headless, the JSON-lines driver), and the exit follows the
  // hand-over at once.
  std::shared_ptr<ApplyingShown> applying_shown;
};

// Emits "gateway:state-change" {"updateProgress": {state, percent,
// bytesDownloaded, bytesTotal[, error]}}; a failure to emit is ignored.
void emit_update_state(lib::AppHandle& app, std::string_view state, std::uint64_t percent, std::uint64_t bytes,
                       std::uint64_t total, const std::optional<std::string>& error = std::nullopt);

// The update flow to error {phase, message} and the "error" notice.
void fail_update(lib::AppHandle& app, flow::UpdatePhase phase, const std::string& message);

// {"available": false} or {"available": true, "version", "changelog"} as a
// JSON text. Errors: "update.init_failed...", "update.check_timeout: 15",
// "update.check_failed...".
boost::asio::awaitable<Expected<std::string>> check_update(UpdateCall call);

// JSON null once the service took the installer (the exit is requested,
// after the page has shown the applying state or kApplyingShownLimit).
// Errors: those of check_update, "update.not_available",
// "update.download_timeout: 600", "update.download_failed...",
// "update.write_failed: <path>: <error>", "update.service_unreachable...",
// "update.apply_rejected...".
boost::asio::awaitable<Expected<std::string>> install_update(UpdateCall call);

}  // namespace pallacor::commands::update
