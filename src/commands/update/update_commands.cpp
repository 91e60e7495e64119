/*
 * Runs the update check and the installation as coroutines. Both commands begin with run_check,
 * which leaves the flow at checking on success, so the caller has to set the next state.
 * install_update then downloads through the updater that run_check returned, writes the files on
 * the blocking pool, takes the pipe client under the manager's lock and sends the request to the
 * service. Failed steps go through fail_update, which sets the flow to error and emits the notice;
 * the same message becomes the command's error.
 */
#include "commands/update/update_commands.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation in the command
// coroutines below as mismatched with its allocation; both come from asio's
// own frame allocator, so this is a compiler false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <variant>

#include "commands/update/download_progress.h"
#include "flow/orchestrator.h"
#include "flow/state_change.h"
#include "lib/coded_error.h"
#include "runtime/asio.h"
#include "runtime/spawn_blocking.h"
#include "update/minisign.h"
#include "update/updater_log.h"
#include "util/json.h"
#include "util/utf8.h"

namespace pallacor::commands::update {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace up = pallacor::update;
using namespace boost::asio::experimental::awaitable_operators;

// `task`'s result, or none once `limit` has passed on `clock` (the task is
// then abandoned: cancelled at its next wait).
template <class T>
asio::awaitable<std::optional<T>> within(asio::awaitable<T> task, const runtime::TimerClock& clock,
                                         std::chrono::seconds limit) {
  // The awaitable does not start before the co_await below, so the task and its limit count from
  // about the same moment.
  const auto due = clock.now() + limit;
  // The operator waits for whichever side ends first and cancels the other; index 0 of the variant
  // is the task's result, index 1 the clock's. An empty optional therefore means only that time
  // ran out, while the task's own error stays inside T.
  auto outcome = co_await (std::move(task) || clock.wait_until(due));
  if (outcome.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(outcome));
}

// Gives the message back so that one expression can both report a failure and return it as the
// command's error.
std::string fail(lib::AppHandle& app, flow::UpdatePhase phase, std::string message) {
  fail_update(app, phase, message);
  return message;
}

// Steps shared by both commands: the flow to checking, the updater set up,
// the manifest asked within the limit. The release, none, or the failure
// (already reported).
struct CheckOutcome {
  // Handed out along with the release because install_update downloads through the same updater.
  std::optional<up::Updater> updater;
  std::optional<up::Release> release;
};

// Takes the call by reference, so the caller's frame must keep it until this coroutine has ended;
// both commands hold it by value and await this directly.
asio::awaitable<Expected<CheckOutcome>> run_check(const UpdateCall& call) {
  flow::get().set_update(flow::UpdateChecking{});
  auto updater = up::Updater::init(call.settings, call.blocking_pool);
  if (!updater)
    co_return unexpected(
        fail(*call.app, flow::UpdatePhase::Check, lib::coded_error("update.init_failed", updater.error())));
  // The result has three layers: no value means the limit passed, an error inside means the check
  // failed, and an empty release inside that means there is nothing newer, which is not a failure.
  auto checked = co_await within(updater->check(), *call.clock, kCheckLimit);
  if (!checked)
    co_return unexpected(
        fail(*call.app, flow::UpdatePhase::Check, lib::coded_error("update.check_timeout", kCheckLimit.count())));
  if (!*checked)
    co_return unexpected(
        fail(*call.app, flow::UpdatePhase::Check, lib::coded_error("update.check_failed", checked->error())));
  CheckOutcome outcome;
  outcome.release = std::move(**checked);
  // The updater is moved only now that its check has finished.
  outcome.updater.emplace(std::move(*updater));
  co_return outcome;
}

std::string notes_of(const up::Release& release) { return release.notes.value_or(""); }

// "update.write_failed: <path>: <error>", reported.
std::string write_failure(lib::AppHandle& app, const fs::path& path, const std::string& error) {
  // The path is turned into valid UTF-8, with loss if need be, because the message ends up in JSON
  // text.
  return fail(app, flow::UpdatePhase::Download,
              lib::coded_error("update.write_failed", util::utf8_lossy(path.string()) + ": " + error));
}

// The window's last frame: the exit waits until the page has drawn the
// applying state, or the limit has passed.
asio::awaitable<void> until_applying_shown(runtime::OneshotReceiver<bool> shown, const runtime::TimerClock& clock) {
  // Unlike within, this gives no result: the exit follows in either case, and only running out of
  // time leaves a log line.
  const auto due = clock.now() + kApplyingShownLimit;
  auto outcome = co_await (shown.receive() || clock.wait_until(due));
  if (outcome.index() == 1)
    up::updater_log()->info("[updater] the window did not show the installing state within {} ms \u2014 exiting",
                            kApplyingShownLimit.count());
}

}  // namespace

void emit_update_state(lib::AppHandle& app, std::string_view state, std::uint64_t percent, std::uint64_t bytes,
                       std::uint64_t total, const std::optional<std::string>& error) {
  util::JsonRecord progress;
  progress["state"] = std::string(state);
  progress["percent"] = percent;
  progress["bytesDownloaded"] = bytes;
  progress["bytesTotal"] = total;
  // Without an error the key is left out, not set to null.
  if (error) progress["error"] = *error;
  util::JsonRecord notice;
  notice["updateProgress"] = std::move(progress);
  (void)app.emit(flow::kStateChangeEvent, util::to_text(notice));
}

// The flow changes before the notice goes out, and both carry the same message. The notice's
// percent and byte counts go back to 0.
void fail_update(lib::AppHandle& app, flow::UpdatePhase phase, const std::string& message) {
  flow::get().set_update(flow::UpdateError{phase, message});
  emit_update_state(app, "error", 0, 0, 0, message);
}

asio::awaitable<Expected<std::string>> check_update(UpdateCall call) {
  auto checked = co_await run_check(call);
  // run_check has already reported the failure, so the error is only passed on; reporting it here
  // would send the notice twice.
  if (!checked) co_return unexpected(std::move(checked).error());
  util::JsonRecord result;
  if (!checked->release) {
    up::updater_log()->info("[updater] no update available");
    // Takes the flow out of checking, where run_check left it.
    flow::get().set_update(flow::UpdateIdle{});
    result["available"] = false;
    co_return util::to_text(result);
  }
  const auto& release = *checked->release;
  const std::string changelog = notes_of(release);
  up::updater_log()->info("[updater] update available: {}", release.version.text);
  flow::get().set_update(flow::UpdateAvailable{release.version.text, changelog});
  result["available"] = true;
  result["version"] = release.version.text;
  result["changelog"] = changelog;
  co_return util::to_text(result);
}

// Checks again instead of relying on an earlier check_update, so it installs the release the
// server offers now. The steps run strictly in order, and each failure ends the command before the
// next one starts.
asio::awaitable<Expected<std::string>> install_update(UpdateCall call) {
  auto& app = *call.app;
  const auto& log = up::updater_log();
  log->info("[updater] install_update (service-delegated) requested");
  auto checked = co_await run_check(call);
  if (!checked) co_return unexpected(std::move(checked).error());
  if (!checked->release) {
    // Finding no release rejects the command, but the flow goes to idle and not to error, and no
    // notice is emitted.
    flow::get().set_update(flow::UpdateIdle{});
    co_return unexpected(std::string("update.not_available"));
  }
  // Only the release is moved out; checked stays in use because its updater performs the download.
  const up::Release release = std::move(*checked->release);
  const std::string version = release.version.text;
  log->info("[updater] target version = {}", version);
  flow::get().set_update(flow::UpdateAvailable{version, notes_of(release)});

  // The download, its progress and the signature check.
  flow::get().set_update(flow::UpdateDownloading{0, version});
  // The 0 % notice is sent by hand, since DownloadProgress gives no report until the percent
  // leaves 0.
  emit_update_state(app, "downloading", 0, 0, 0);
  DownloadProgress progress;
  up::DownloadCallbacks callbacks;
  // Flow and notice change only with the whole percent. With 1000 bytes announced and chunks of 4,
  // the first gives (400 + 500) / 1000 = 0 and no report, the second (800 + 500) / 1000 = 1 and a
  // report. While no length is announced the percent stays 0 and nothing is sent.
  callbacks.on_chunk = [&progress, &app, &version](std::uint64_t chunk, std::optional<std::uint64_t> total) {
    if (auto report = progress.add(chunk, total)) {
      flow::get().set_update(flow::UpdateDownloading{report->percent, version});
      emit_update_state(app, "downloading", report->percent, report->bytes, report->total);
    }
  };
  callbacks.on_finish = [&log] { log->info("[updater] download complete, verifying signature\u2026"); };
  auto downloaded =
      co_await within(checked->updater->download(release, std::move(callbacks)), *call.clock, kDownloadLimit);
  // The outer test comes first because the inner result exists only if the limit has not passed;
  // the message below is chosen the same way.
  if (!downloaded || !*downloaded) {
    const std::string message = !downloaded ? lib::coded_error("update.download_timeout", kDownloadLimit.count())
                                            : lib::coded_error("update.download_failed", downloaded->error());
    log->warn("[updater] {}", message);
    co_return unexpected(fail(app, flow::UpdatePhase::Download, message));
  }
  // Shared and constant, so the write task on the pool can own the bytes without copying the whole
  // installer.
  auto installer = std::make_shared<const std::string>(std::move(**downloaded));
  const std::uint64_t size = installer->size();
  flow::get().set_update(flow::UpdateReady{version});
  // Uses the real size for both counts, so the notice shows 100 % even if the server never
  // announced a length.
  emit_update_state(app, "installing", 100, size, size);
  std::optional<runtime::OneshotReceiver<bool>> shown;
  // Taken before the flow changes on the next line: a page that draws and answers at once would
  // otherwise find no sender waiting, and the exit would sit out the full limit.
  if (call.applying_shown) shown.emplace(call.applying_shown->expect());
  flow::get().set_update(flow::UpdateApplying{});

  // The installer and its signature file into the private folder. Nothing
  // is written before the signature has verified.
  auto root = call.download_root ? call.download_root() : up::default_download_root();
  // This name and folder_path serve the error messages; the files are written through the opened
  // folder's own path. Without a root, the message can name only the bare folder.
  const std::string folder_name = std::string(up::kDownloadFolderPrefix) + version;
  if (!root) co_return unexpected(write_failure(app, fs::path(folder_name), root.error()));
  const fs::path folder_path = *root / folder_name;
  auto open_folder = [root = *root, version] { return up::DownloadFolder::open(root, version); };
  // Two results are nested here and in the writes below: the outer one belongs to the pool task,
  // the inner one to the file operation. Both must be checked before the value is used.
  auto opened = co_await runtime::spawn_blocking(call.blocking_pool, std::move(open_folder));
  if (!opened) co_return unexpected(write_failure(app, folder_path, opened.error()));
  if (!*opened) co_return unexpected(write_failure(app, folder_path, opened->error()));
  // Shared between this coroutine and the write tasks, each of which keeps the folder alive while
  // it runs.
  auto folder = std::make_shared<up::DownloadFolder>(std::move(**opened));
  const fs::path installer_path = folder->path() / up::kInstallerName;
  const fs::path signature_path = folder->path() / up::kSignatureName;
  auto write_installer = [folder, installer] { return folder->write_file(up::kInstallerName, *installer); };
  auto written = co_await runtime::spawn_blocking(call.blocking_pool, std::move(write_installer));
  if (!written) co_return unexpected(write_failure(app, installer_path, written.error()));
  if (!*written) co_return unexpected(write_failure(app, installer_path, written->error()));
  // The signature file is written only after the installer's write has succeeded.
  auto write_signature = [folder, content = up::signature_file_content(release.signature)] {
    return folder->write_file(up::kSignatureName, content);
  };
  written = co_await runtime::spawn_blocking(call.blocking_pool, std::move(write_signature));
  if (!written) co_return unexpected(write_failure(app, signature_path, written.error()));
  if (!*written) co_return unexpected(write_failure(app, signature_path, written->error()));
  const std::string installer_text = util::utf8_lossy(installer_path.string());
  log->info("[updater] installer written to {} ({} bytes)", installer_text, size);

  // The hand-over: the manager's lock only to take the pipe client.
  std::optional<vpn_ipc::VpnIpcClient> client;
  {
    // The optional lets the client outlive this block, so connecting the pipe and waiting for the
    // service happen without the manager's lock.
    auto guard = co_await call.vpn->mutex.lock();
    client.emplace(co_await call.vpn->value.ipc_client());
  }
  // An existing pipe connection is used as it is; only a missing one is opened.
  if (!co_await client->is_pipe_connected()) {
    if (auto connected = co_await client->connect_service_pipe(); !connected)
      co_return unexpected(
          fail(app, flow::UpdatePhase::Apply, lib::coded_error("update.service_unreachable", connected.error())));
  }
  util::JsonValue params = util::JsonValue::object();
  params["installer_path"] = installer_text;
  params["version"] = version;
  const vpn_ipc::ServiceReply reply = co_await client->send_request("apply-update", std::move(params));
  if (reply.ok) {
    log->info("[updater] service accepted installer \u2014 exiting for NSIS to take over");
    // Marked before the wait for the page, so that an exit requested elsewhere during that wait
    // also finds the mark set.
    if (call.set_updater_exit) call.set_updater_exit();
    if (shown) co_await until_applying_shown(std::move(*shown), *call.clock);
    app.request_exit(0);
    co_return std::string("null");
  }
  // A refusal without an error text still gives the coded message, with an empty detail.
  const std::string message = lib::coded_error("update.apply_rejected", reply.error.value_or(""));
  log->warn("[updater] service rejected apply-update: {}", message);
  co_return unexpected(fail(app, flow::UpdatePhase::Apply, message));
}

}  // namespace pallacor::commands::update
