/*
 * Finds a newer release and fetches its installer, both as coroutines over one HTTP client. init
 * turns the settings into a parsed version, key and client, so the later steps work on values
 * already checked. check reads the manifest and yields a Release only if it outranks the current
 * version; the caller hands that Release to download. There the size limits apply while the body
 * arrives, and the signature is verified on the blocking pool before the bytes are returned.
 */
#include "update/updater.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation in the
// coroutines below as mismatched with its allocation; both come from asio's
// own frame allocator, so this is a compiler false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "lib/app_identity.h"
#include "runtime/spawn_blocking.h"
#include "update/release_comment.h"
#include "update/build_settings.h"
#include "util/base64.h"

namespace pallacor::update {
namespace {

namespace asio = boost::asio;

bool is_success(int status) { return status >= 200 && status < 300; }

// The transport's own limits are only a backstop: the commands abandon a
// check or a download on their own (injectable) timers first.
http::ClientOptions transfer_options(http::ClientOptions options) {
  options.connect_timeout = std::chrono::seconds(15);
  options.total_timeout = std::chrono::seconds(900);
  return options;
}

std::string transport_error(const http::Error& error) { return error.message; }

}  // namespace

UpdaterSettings build_updater_settings() {
  UpdaterSettings settings;
  settings.endpoints = {std::string(kUpdateEndpoint)};
  // The setting carries the key file as base64 text, so the built-in file is encoded here and
  // takes the same parsing path in init as any other setting.
  settings.public_key = util::base64_encode(kUpdatePublicKeyFile);
  settings.current_version = std::string(lib::kPackageVersion);
  return settings;
}

Expected<Updater> Updater::init(const UpdaterSettings& settings, asio::any_io_executor blocking_pool) {
  // Only the first endpoint is checked and kept; further entries have no effect.
  if (settings.endpoints.empty()) return unexpected("no update endpoint configured");
  if (!settings.endpoints.front().starts_with("https://")) return unexpected("update endpoint is not https");
  auto current = parse_semver(settings.current_version);
  if (!current) return unexpected("current version: " + current.error());
  auto key = parse_public_key_setting(settings.public_key);
  if (!key) return unexpected(std::move(key).error());
  Updater updater;
  updater.endpoint_ = settings.endpoints.front();
  updater.current_ = std::move(*current);
  updater.key_ = *key;
  // Constructing the client can throw; the exception becomes an error result, so callers have one
  // way of failure to handle.
  try {
    updater.http_ = std::make_shared<const http::HttpClient>(std::move(blocking_pool), transfer_options(settings.http));
  } catch (const std::exception& e) {
    return unexpected(std::string(e.what()));
  }
  return updater;
}

asio::awaitable<Expected<std::optional<Release>>> Updater::check() const {
  http::Request request;
  request.url = endpoint_;
  request.headers.push_back({"Accept", "application/json"});
  // Decides from the status alone, before the body is read: an error page is skipped, and a
  // manifest is cut off at kMaxManifestBytes.
  request.on_head = [](const http::ResponseHead& head) {
    return is_success(head.status) ? http::BodyPlan::read_at_most(kMaxManifestBytes) : http::BodyPlan::skip();
  };
  auto response = co_await http_->send(std::move(request));
  if (!response) co_return unexpected(transport_error(response.error()));
  // The status comes before the body state, because the body of an unsuccessful answer was skipped
  // and its state says nothing about a manifest.
  if (!is_success(response->status))
    co_return unexpected("release manifest answered HTTP " + std::to_string(response->status));
  if (response->body_state == http::BodyState::declared_too_large || response->body_state == http::BodyState::too_large)
    co_return unexpected("release manifest is too large");
  if (response->body_state != http::BodyState::complete) co_return unexpected(response->body_error);
  auto release = parse_release_manifest(response->body);
  if (!release) co_return unexpected(std::move(release).error());
  // Equal precedence counts as no update. Build metadata does not rank, so 1.2.3+build.5 offered
  // to a running 1.2.3 gives an empty optional, which is a success and not an error.
  if (compare_precedence(release->version, current_) <= 0) co_return std::optional<Release>();
  co_return std::optional<Release>(std::move(*release));
}

asio::awaitable<Expected<std::string>> Updater::download(const Release& release, DownloadCallbacks callbacks) const {
  const auto executor = co_await asio::this_coro::executor;
  // Reports posted by the transfer thread are dropped once this download
  // has ended or was abandoned, so no progress follows a failure.
  auto alive = std::make_shared<std::atomic<bool>>(true);
  // The destructor runs on every co_return and also when the suspended coroutine is destroyed, so
  // abandoning the download needs no extra call to silence the reports.
  struct Ender {
    std::shared_ptr<std::atomic<bool>> alive;
    ~Ender() { alive->store(false); }
  } ender{alive};

  // Refused before any request is sent. This also bounds the limit that on_head later narrows to
  // size_t.
  if (release.size > kMaxInstallerBytes)
    co_return unexpected("installer of " + std::to_string(release.size) + " bytes is larger than the limit of " +
                         std::to_string(kMaxInstallerBytes) + " bytes");
  // Written by on_head and read by on_body_chunk and the length check below. Shared ownership
  // keeps it valid for the callbacks even if this coroutine's frame is gone.
  auto announced = std::make_shared<std::optional<std::uint64_t>>();
  http::Request request;
  request.url = release.url;
  // With a manifest size of 1000, an announced 800 gives a limit of 800, while an announced 1200
  // or no announcement gives 1000.
  request.on_head = [announced, size = release.size](const http::ResponseHead& head) {
    if (!is_success(head.status)) return http::BodyPlan::skip();
    *announced = head.declared_length();
    // Never more than the manifest's size nor than announced.
    const std::uint64_t limit = announced->has_value() ? std::min(**announced, size) : size;
    return http::BodyPlan::read_at_most(static_cast<std::size_t>(limit));
  };
  auto on_chunk = callbacks.on_chunk;
  request.on_body_chunk = [executor, alive, announced, on_chunk](std::size_t n) {
    if (!on_chunk) return;
    // The flag is read when the posted task runs, not when it is queued, so reports still waiting
    // at the end of the download are dropped too.
    asio::post(executor, [alive, on_chunk, n, total = *announced] {
      if (alive->load()) on_chunk(n, total);
    });
  };
  auto response = co_await http_->send(std::move(request));
  if (!response) co_return unexpected(transport_error(response.error()));
  if (!is_success(response->status))
    co_return unexpected("installer answered HTTP " + std::to_string(response->status));
  switch (response->body_state) {
    case http::BodyState::complete:
      break;
    case http::BodyState::declared_too_large:
      co_return unexpected("installer is announced larger than the release's " + std::to_string(release.size) +
                           " bytes");
    case http::BodyState::too_large:
      co_return unexpected("installer is larger than announced or than the release's " +
                           std::to_string(release.size) + " bytes");
    default:
      // Any other state counts as a broken transfer; the fixed text stands in when the client gave
      // no reason.
      co_return unexpected(response->body_error.empty() ? std::string("installer transfer broke off")
                                                        : response->body_error);
  }
  // The read limit already rules out a longer body, so a difference here means a shorter one. If
  // the manifest says 1000 and the server announces and sends 800, this test passes and the next
  // one refuses the body.
  if (announced->has_value() && response->body.size() != **announced)
    co_return unexpected("installer is shorter than announced");
  if (response->body.size() != release.size) co_return unexpected("installer is shorter than the release's size");
  // Only the length has been checked at this point, so a caller must not take this report as
  // acceptance of the installer.
  if (callbacks.on_finish) callbacks.on_finish();

  // Hashing and verifying up to the cap takes a while: off the runtime thread.
  auto body = std::make_shared<std::string>(std::move(response->body));
  // The task owns copies of the key, signature and version and shares the body, so it does not
  // depend on this frame or on the caller's release, and up to 256 MiB need not be copied.
  auto verify = [key = key_, body, signature = release.signature, version = release.version.text]() -> Expected<void> {
    auto parsed = parse_signature_file(signature_file_content(signature));
    if (!parsed) return unexpected(std::move(parsed).error());
    if (auto verified = verify_signature(key, *parsed, *body); !verified) return verified;
    // The trusted comment is signed now: it must name this very release.
    return check_release_comment(parsed->trusted_comment, version);
  };
  auto verified = co_await runtime::spawn_blocking(http_->blocking_pool(), std::move(verify));
  // Two results are nested: the outer one tells whether the task itself ran through, the inner one
  // is the verdict on the signature and comment. Both must hold before the body is moved out.
  if (!verified) co_return unexpected("signature check: " + verified.error());
  if (!*verified) co_return unexpected(verified->error());
  co_return std::move(*body);
}

}  // namespace pallacor::update
