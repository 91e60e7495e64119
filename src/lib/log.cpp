/*
 * Gives each target name one logger, all feeding a single dist_sink_mt that passes records on to
 * the console and, once start_file_log has run, to the rotating file. A logger holds only this
 * fan-out, so adding, replacing or removing a sink also takes effect for loggers that already
 * exist. Console and file sinks share the layout from line_formatter, whose two custom flags
 * supply the level name and the escaped message. The shared state is built on first use.
 */
#include "lib/log.h"
#include "lib/log_console.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "lib/rotating_log_file.h"
#include "lib/server_text.h"
#include "platform/folders/folders.h"

namespace pallacor::log {
namespace {

// "%*": the level in capitals, as the log file shows it ("INFO", "WARN").
class LevelCapitals final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace:
        name = "TRACE";
        break;
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::info:
        name = "INFO";
        break;
      case spdlog::level::warn:
        name = "WARN";
        break;
      case spdlog::level::err:
        name = "ERROR";
        break;
      case spdlog::level::critical:
        name = "CRITICAL";
        break;
      default:
        name = "OFF";
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog copies a pattern formatter together with its custom flags, so each flag must be able to
  // clone itself.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelCapitals>(); }
};

// "%&": the message with its control characters escaped, so one record is
// one line: a server text with CR or LF in it cannot forge log lines.
class EscapedMessage final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    // Text without control characters is appended directly, which spares building a second string.
    if (!lib::has_control_chars(text)) {
      dest.append(text.data(), text.data() + text.size());
      return;
    }
    const std::string escaped = lib::escape_control_chars(text);
    dest.append(escaped.data(), escaped.data() + escaped.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<EscapedMessage>(); }
};

struct Shared {
  std::mutex mu;  // guards file_sink and logger creation
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fanout;
  spdlog::sink_ptr file_sink;
  spdlog::sink_ptr console;
};

Shared& shared() {
  // Initialisation of a function-local static is thread-safe, so simultaneous first callers get
  // the same fully built state.
  static Shared* s = [] {
    auto* st = new Shared;  // lives for the whole process: loggers may log during exit
    st->fanout = std::make_shared<spdlog::sinks::dist_sink_mt>();
    st->console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    st->console->set_formatter(line_formatter());
    st->console->set_level(spdlog::level::debug);
    st->fanout->add_sink(st->console);
    return st;
  }();
  return *s;
}

}  // namespace

std::unique_ptr<spdlog::formatter> line_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flags must be added before set_pattern, which compiles the pattern using the flags known
  // by then. A warning on the root target ends up as a UTC time followed by "
  // [zelvo_gateway_lib][WARN] " and the message.
  f->add_flag<LevelCapitals>('*').add_flag<EscapedMessage>('&').set_pattern("%Y-%m-%dT%H:%M:%S.%eZ [%n][%*] %&");
  return f;
}

bool log_file_filter(spdlog::level::level_enum level) {
  return level == spdlog::level::info || level == spdlog::level::warn || level == spdlog::level::err;
}

std::shared_ptr<spdlog::logger> target(std::string_view name) {
  Shared& s = shared();
  // Held over both look-up and registration: spdlog throws when a name is registered twice, which
  // two threads asking for the same new target could otherwise cause.
  std::lock_guard lock(s.mu);
  const std::string key(name);
  if (auto existing = spdlog::get(key)) return existing;
  auto logger = std::make_shared<spdlog::logger>(key, s.fanout);
  // A new spdlog logger starts at info, which would drop debug records before any sink saw them.
  logger->set_level(spdlog::level::debug);
  spdlog::register_logger(logger);
  return logger;
}

std::filesystem::path default_log_folder(std::string_view app_identifier) {
  // No home: no folder (an empty path, which start_file_log refuses), never
  // a shared one under /tmp that another local user could have made first.
  auto base = platform::folders::app_local_data_dir(app_identifier);
  if (!base) return {};
  return *base / "logs";
}

Expected<void> start_file_log(const FileLogSettings& settings) {
  // The new file is opened before the old sink is touched, so a failed start leaves an earlier
  // file log running.
  auto sink = RotatingLogFileSink::open(settings.folder, settings.product,
                                        settings.clock ? *settings.clock : util::system_clock(), settings.max_bytes);
  if (!sink) return unexpected(sink.error());
  (*sink)->set_formatter(line_formatter());
  Shared& s = shared();
  std::lock_guard lock(s.mu);
  // Without this removal the fan-out would keep the earlier sink and write to both.
  if (s.file_sink) s.fanout->remove_sink(s.file_sink);
  s.file_sink = *sink;
  s.fanout->add_sink(s.file_sink);
  return {};
}

void stop_file_log() {
  Shared& s = shared();
  std::lock_guard lock(s.mu);
  if (!s.file_sink) return;
  s.fanout->remove_sink(s.file_sink);
  // Drops the registry's reference after the fan-out's; the sink's destructor closes the file.
  s.file_sink.reset();
}

void console_to_stderr() {
  Shared& s = shared();
  std::lock_guard lock(s.mu);
  auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  err->set_formatter(line_formatter());
  err->set_level(spdlog::level::debug);
  s.fanout->remove_sink(s.console);
  // Remembering the new sink lets a later call remove the right one.
  s.console = err;
  s.fanout->add_sink(s.console);
}

// The fan-out locks its own sink list, so Shared::mu is not needed here.
void add_sink(const spdlog::sink_ptr& sink) { shared().fanout->add_sink(sink); }

void remove_sink(const spdlog::sink_ptr& sink) { shared().fanout->remove_sink(sink); }

}  // namespace pallacor::log
