// The updater: asks the update server's release manifest for a newer
// release, downloads its installer with a report per received piece, and
// checks the installer's minisign signature with the configured key before
// anyone sees a byte of it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/http_client.h"
#include "update/minisign.h"
#include "update/release_manifest.h"
#include "update/semver.h"
#include "util/expected.h"

namespace pallacor::update {

// The largest installer taken (bytes), whatever the server announces.
inline constexpr std::uint64_t kMaxInstallerBytes = 256ull * 1024 * 1024;

struct UpdaterSettings {
  // The release-manifest endpoints; the first one is asked.
  std::vector<std::string> endpoints;
  // The base64 text of the minisign public-key file of the release signer.
  std::string public_key;
  // The running client's version.
  std::string current_version;
  // Tests only: an extra trusted CA and connect-to mappings for a loopback
  // update server.
  http::ClientOptions http;
};

// The settings the client was built with (endpoint and key from the build).
UpdaterSettings build_updater_settings();

struct DownloadCallbacks {
  // Per received piece of the installer: its length and the length the
  // server announced (none without a Content-Length). Runs on the executor
  // of the task awaiting the download, never after that task gave up.
  std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)> on_chunk;
  // Once the whole body has arrived, before the signature check.
  std::function<void()> on_finish;
};

class Updater {
 public:
  // Checks the settings: an https endpoint, a current version and a public
  // key that parse strictly. `blocking_pool` runs the transfers and the
  // signature check.
  static Expected<Updater> init(const UpdaterSettings& settings, boost::asio::any_io_executor blocking_pool);

  // The release when the manifest names one newer than the running
  // version; none when it does not. Errors: the transport's, the server's
  // status, or the manifest's fault.
  boost::asio::awaitable<Expected<std::optional<Release>>> check() const;

  // The installer bytes, only when their signature verifies and its trusted
  // comment names this release's file and version. A body of another length
  // than the release's size, or longer than announced, is refused, and so is
  // a release above kMaxInstallerBytes.
  boost::asio::awaitable<Expected<std::string>> download(const Release& release, DownloadCallbacks callbacks) const;

 private:
  Updater() = default;
  std::string endpoint_;
  SemVer current_;
  MinisignPublicKey key_;
  std::shared_ptr<const http::HttpClient> http_;
};

}  // namespace pallacor::update
