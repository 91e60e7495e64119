// Everything the diagnostics gather, turned into one encrypted file: six
// JSON reports and up to four log texts, all redacted, in a deterministic
// ZIP held in memory, encrypted to support's age recipient. Blocking (it
// starts system tools, reads files, compresses, encrypts): run it on the
// blocking pool.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/health_checks.h"
#include "diagnostics/system_probes.h"
#include "util/expected.h"
#include "util/json.h"

namespace pallacor::diagnostics {

struct BundleSources {
  std::string app_version;
  std::string product = default_product();  // names the log file; build_bundle sets the brand's
  std::optional<std::filesystem::path> log_folder = default_log_folder();  // none: not known
  std::string install_log = install_log_default();                         // the installer's log file
  std::optional<std::filesystem::path> executable;                         // none: /proc/self/exe
  std::vector<HealthCheck> health;                                         // in target order
  util::JsonValue session;                                                 // the session report
  std::string recipient;                                                   // age X25519 recipient text
  std::optional<std::string> service_events;                               // none: queried here
  ProbeEnvironment probes;
  std::function<util::JsonValue()> connection_log;  // the process's log when empty

  static std::string default_product();
  static std::optional<std::filesystem::path> default_log_folder();
  static std::string install_log_default();
};

// The archive's entries in their order: app_info.json, client_info.json,
// vpn_diag.json, health_checks.json, session.json, connection_log.json,
// then logs/app.log, logs/app.prev.log, logs/install.log,
// logs/service_events.log when there is such a text. Errors: a failure text
// of a log read, a serializer or the ZIP writer.
Expected<std::string> build_diagnostics_archive(const BundleSources& sources);

// The archive encrypted to `sources.recipient`; errors as above plus
// "support key invalid: ..." and "bundle encryption failed: ...".
Expected<std::string> build_diagnostics_bundle(const BundleSources& sources);

}  // namespace pallacor::diagnostics
