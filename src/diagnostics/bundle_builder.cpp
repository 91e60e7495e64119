/*
 * Collects system, service, session and log data, writes it as entries of a ZIP held in memory and
 * encrypts the result. Each entry is redacted and then stripped of e-mail addresses before it
 * reaches the archive, so a new entry has to take the same two steps. The first failure of a log
 * read, a serializer or the ZIP writer ends the build without a partial archive, whereas missing
 * log texts and a failed event query only leave their entries out.
 */
#include "diagnostics/bundle_builder.h"

#include "diagnostics/age_encryption.h"
#include "diagnostics/build_info.h"
#include "diagnostics/log_files.h"
#include "diagnostics/zip_archive.h"
#include "lib/connection_log.h"
#include "brand/product_name.h"
#include "redact/redact.h"
#include "redact/redact_emails.h"
#include "util/utf8.h"

namespace pallacor::diagnostics {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kServiceEventCount = 500;
// The desktop shell framework version the client's interface is built for.
constexpr std::string_view kShellVersion = "2.12.4";

// Gives the folder of the executable, or "unknown" when the link cannot be read or the path has no
// parent, as with a bare file name. The error code can only be set when no path was supplied,
// because only then is the link read.
std::string install_dir(const std::optional<fs::path>& executable) {
  std::error_code ec;
  const fs::path exe = executable ? *executable : fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty() || !exe.has_parent_path()) return "unknown";
  return util::utf8_lossy(exe.parent_path().string());
}

util::JsonValue app_info(const BundleSources& s) {
  util::JsonValue o = util::JsonValue::object();
  o["appVersion"] = s.app_version;
  o["gitCommit"] = "unknown";
  o["buildDate"] = build_date_text();
  o["shellVersion"] = std::string(kShellVersion);
  o["installDir"] = install_dir(s.executable);
  o["platform"] = "linux";
  return o;
}

// What leaves the computer holds no full e-mail address either (the session
// report names the signed-in user; server texts in logs may quote one):
// every entry is masked after its redaction.
std::string mask_addresses(std::string_view text) { return redact::redact_emails(text); }

// A copy of the value, redacted, with two-space indentation. Writing cannot
// fail: bytes that are not UTF-8 are written as U+FFFD.
std::string json_entry_text(util::JsonValue value) {
  // Redaction needs the value while it is still a tree; the address mask then runs over the
  // finished text, keys and values alike. The parameter is a copy, so the caller's session report
  // stays unchanged.
  redact::redact_json(value);
  return mask_addresses(util::to_pretty_text(value));
}

// A read error is passed on and ends the build, while a read that yields no text counts as success
// and adds nothing. A text that is present but empty still becomes an entry.
Expected<void> add_log_entry(ZipArchive& zip, std::string_view name, const std::string& path) {
  auto text = read_log_file(path);
  if (!text) return unexpected(std::move(text).error());
  if (!*text) return {};
  return zip.add_entry(name, mask_addresses(redact::redact_text(**text)));
}

}  // namespace

std::string BundleSources::default_product() { return brand::product_name(); }
std::optional<fs::path> BundleSources::default_log_folder() { return app_log_folder(); }
std::string BundleSources::install_log_default() { return install_log_path(brand::product_name()); }

Expected<std::string> build_diagnostics_archive(const BundleSources& s) {
  const ClientInfo client = collect_system_info(s.probes);
  const ServiceInfo service = collect_service_info(s.probes);
  const std::string log_path = current_log_path(s.log_folder, s.product);
  // Events supplied by the caller are used as they are, and no query is started.
  std::optional<std::string> events = s.service_events;
  if (!events) {
    // A failed query only leaves its entry out.
    if (auto queried = query_service_events(kServiceEventCount, s.probes)) events = *std::move(queried);
  }
  util::JsonValue connection_log = s.connection_log ? s.connection_log() : lib::connection_log().connection_log_json();

  auto zip = ZipArchive::create();
  if (!zip) return unexpected(std::move(zip).error());
  ZipArchive& z = **zip;
  auto health = health_checks_json(s.health);
  if (!health) return unexpected(std::move(health).error());
  // The order of this array is the order of the entries in the archive. All six texts are finished
  // before the first is added. The health records arrive already redacted and serialized, so they
  // only need the address mask.
  const std::pair<std::string_view, std::string> json_entries[] = {
      {"app_info.json", json_entry_text(app_info(s))},
      {"client_info.json", json_entry_text(to_json(client))},
      {"vpn_diag.json", json_entry_text(to_json(service))},
      {"health_checks.json", mask_addresses(*health)},
      {"session.json", json_entry_text(s.session)},
      {"connection_log.json", json_entry_text(std::move(connection_log))},
  };
  for (const auto& [name, text] : json_entries) {
    if (auto added = z.add_entry(name, text); !added) return unexpected(added.error());
  }
  if (auto r = add_log_entry(z, "logs/app.log", log_path); !r) return unexpected(r.error());
  // Without a known log path there is nothing to search from, so the previous log is skipped.
  if (log_path != "unknown") {
    if (const auto previous = find_previous_log(log_path)) {
      if (auto r = add_log_entry(z, "logs/app.prev.log", util::utf8_lossy(previous->string())); !r) {
        return unexpected(r.error());
      }
    }
  }
  if (auto r = add_log_entry(z, "logs/install.log", s.install_log); !r) return unexpected(r.error());
  if (events) {
    if (auto r = z.add_entry("logs/service_events.log", mask_addresses(redact::redact_text(*events))); !r) {
      return unexpected(r.error());
    }
  }
  return z.finish();
}

Expected<std::string> build_diagnostics_bundle(const BundleSources& sources) {
  auto archive = build_diagnostics_archive(sources);
  if (!archive) return unexpected(std::move(archive).error());
  // The recipient is first parsed here, so an invalid key is reported only after the whole archive
  // has been built.
  return encrypt_bundle(*archive, sources.recipient);
}

}  // namespace pallacor::diagnostics
