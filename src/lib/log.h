// Logging: every line carries its module target (the logger's name) and
// begins its message with a bracketed area prefix ("[auth] ...").
//
// All targets write to one process-wide fan-out: standard output (debug and
// above), the log file once start_file_log ran (info, warning and error
// only), and any capture installed by tests (lib/log_capture.h). Trace
// records are dropped everywhere.
#pragma once

#include <spdlog/spdlog.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "util/clock.h"
#include "util/expected.h"

namespace pallacor::log {

// Log targets of the modules.
inline constexpr std::string_view kRoot = "zelvo_gateway_lib";

// Size at which the log file is rotated; one earlier file is kept.
inline constexpr std::size_t kMaxFileBytes = 40'000;

// The logger for a module target ("zelvo_gateway_lib::auth"). Every logger
// writes to the process's shared sinks; the same name gives the same logger.
std::shared_ptr<spdlog::logger> target(std::string_view name);

// Whether a record of this level goes to the log file: info, warning, error.
bool log_file_filter(spdlog::level::level_enum level);

// The line layout shared by every sink: date and time (UTC), the target and
// the level each in square brackets, a blank, the message.
std::unique_ptr<spdlog::formatter> line_formatter();

// The application's log folder on Linux: $XDG_DATA_HOME (or
// ~/.local/share), then the application identifier, then "logs".
std::filesystem::path default_log_folder(std::string_view app_identifier);

struct FileLogSettings {
  std::string product;                 // the file is <product>.log
  std::filesystem::path folder;        // created when missing
  const util::Clock* clock = nullptr;  // names rotated files; system clock when null
  std::size_t max_bytes = kMaxFileBytes;
};

// Starts writing the log file (replacing a file log started before).
// Fails when the folder or the file cannot be opened; logging to standard
// output goes on either way.
Expected<void> start_file_log(const FileLogSettings& settings);

// Stops writing the log file and closes it.
void stop_file_log();

// Adds or removes a sink of the shared fan-out (captures, extra outputs).
void add_sink(const spdlog::sink_ptr& sink);
void remove_sink(const spdlog::sink_ptr& sink);

}  // namespace pallacor::log
