// Reads back what was logged, for tests: while a LogCapture lives, every
// record of every target (debug and above) is kept in memory as well.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pallacor::log {

struct CapturedRecord {
  std::string target;  // "zelvo_gateway_lib::auth"
  spdlog::level::level_enum level;
  std::string message;  // "[auth] ..."
};

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<CapturedRecord> records();
  void clear();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  std::vector<CapturedRecord> records_;
};

// Installs a CaptureSink in the shared fan-out for its lifetime.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedRecord> records() const { return sink_->records(); }
  // Messages of records at exactly this level, in order.
  std::vector<std::string> messages(spdlog::level::level_enum level) const;
  // Whether any record's message contains `text`.
  bool contains(std::string_view text) const;
  void clear() { sink_->clear(); }

 private:
  std::shared_ptr<CaptureSink> sink_;
};

}  // namespace pallacor::log
