/*
 * Serves a scripted manifest and installer over TLS on loopback. Tests store their scripts under
 * mu_; each handler logs the request path and copies its script under that lock, so an installer
 * download keeps its own copy even if a new script is set meanwhile. manifest_text() reads both
 * scripts, because the manifest states the installer's size unless told otherwise. Hanging answers
 * wait on released_cv_, and stop() releases them before it shuts the server down.
 */
#include "update_server_double.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "update/release_manifest.h"
#include "peers/tls_server.h"
#include "util/base64.h"

namespace pallacor::peers {

UpdateServerDouble::UpdateServerDouble()
    : ca_("Update Server Double Test CA"), server_cert_(ca_.issue_server({kUpdateHost, "localhost"}, {"127.0.0.1"})) {}

UpdateServerDouble::~UpdateServerDouble() { stop(); }

std::vector<std::string> UpdateServerDouble::connect_to() const {
  return {std::string(kUpdateHost) + ":443:127.0.0.1:" + std::to_string(port_)};
}

std::string UpdateServerDouble::manifest_url() {
  return std::string("https://") + kUpdateHost + "/pallacor/latest.json";
}
std::string UpdateServerDouble::installer_url() {
  return std::string("https://") + kUpdateHost + "/download/setup.exe";
}

void UpdateServerDouble::set_manifest(ManifestScript script) {
  std::lock_guard lock(mu_);
  manifest_ = std::move(script);
}

void UpdateServerDouble::set_installer(InstallerScript script) {
  std::lock_guard lock(mu_);
  installer_ = std::move(script);
}

std::size_t UpdateServerDouble::requests_to(const std::string& path) const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(std::count(log_.begin(), log_.end(), path));
}

std::string UpdateServerDouble::manifest_text() const {
  std::lock_guard lock(mu_);
  // Raw text wins over the other text fields; the scripted status still applies.
  if (manifest_.raw) return *manifest_.raw;
  nlohmann::json entry = {{"url", installer_url()},
                          {"size", manifest_.size.value_or(installer_.bytes.size())},
                          {"signature", manifest_.signature}};
  nlohmann::json doc = {
      {"version", manifest_.version},
      {"pub_date", "2026-12-17T08:00:00Z"},
      {"platforms",
       {{manifest_.platform.empty() ? std::string(update::kReleasePlatform) : manifest_.platform, entry}}}};
  if (manifest_.notes) doc["notes"] = *manifest_.notes;
  return doc.dump();
}

void UpdateServerDouble::start(int port) {
  server_ = make_tls_server(server_cert_, "update server double");
  {
    // Set back here so that hanging scripts hang again when the double is restarted after stop().
    std::lock_guard lock(mu_);
    released_ = false;
  }

  // Blocks a hanging answer until stop().
  auto hold = [this] {
    // The wait gives up mu_, so other requests go on while this one hangs. The predicate covers a
    // stop() that came before the wait.
    std::unique_lock lock(mu_);
    released_cv_.wait(lock, [this] { return released_; });
  };

  server_->Get("/pallacor/latest.json", [this, hold](const httplib::Request& req, httplib::Response& res) {
    ManifestScript script;
    {
      std::lock_guard lock(mu_);
      log_.push_back(req.path);
      script = manifest_;
    }
    if (script.hang) {
      hold();
      res.status = 503;
      return;
    }
    res.status = script.status;
    // manifest_text() locks mu_ itself, so it must run after the block above has let go of it.
    res.set_content(manifest_text(), "application/json");
  });

  server_->Get("/download/setup.exe", [this, hold](const httplib::Request& req, httplib::Response& res) {
    InstallerScript script;
    {
      std::lock_guard lock(mu_);
      log_.push_back(req.path);
      script = installer_;
    }
    res.status = script.status;
    // Shared because the provider runs after this handler has returned.
    auto body = std::make_shared<std::string>(script.bytes);
    // Flips the lowest bit, so 0x41 goes out as 0x40 and the length stays the same. A position
    // past the end changes nothing.
    if (script.tamper_at && *script.tamper_at < body->size()) (*body)[*script.tamper_at] ^= 0x01;
    const bool hang = script.hang;
    auto provide = [body, hang, hold](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
      if (hang) {
        hold();
        return false;
      }
      if (offset >= body->size()) return true;
      // At most 4096 bytes a call: a body of 10000 goes out as 4096, 4096 and 1808.
      const std::size_t n = std::min<std::size_t>({length, body->size() - offset, 4096});
      return sink.write(body->data() + offset, n);
    };
    if (!script.content_length) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [provide, body](std::size_t offset, httplib::DataSink& sink) {
                                         if (offset >= body->size()) {
                                           sink.done();
                                           return true;
                                         }
                                         return provide(offset, body->size() - offset, sink);
                                       });
      return;
    }
    const std::size_t length = script.announce.value_or(body->size());
    res.set_content_provider(length, "application/octet-stream",
                             [provide, body](std::size_t offset, std::size_t len, httplib::DataSink& sink) {
                               if (offset >= body->size()) return false;  // announced more than there is
                               return provide(offset, len, sink);
                             });
  });

  port_ = bind_loopback(*server_, port);
  // start() returns only once the server runs, so a stop() right after it finds a server it can
  // stop.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void UpdateServerDouble::stop() {
  {
    // Must come before the server's stop and the join, since a handler still held would keep the
    // listening thread from ending. The checks below let stop() run twice or without a start().
    std::lock_guard lock(mu_);
    released_ = true;
  }
  released_cv_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

}  // namespace pallacor::peers
