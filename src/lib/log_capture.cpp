/*
 * Copies records passing through the shared fan-out into memory while a LogCapture exists, and
 * answers its queries from snapshots of that list.
 */
#include "lib/log_capture.h"

#include "lib/log.h"

namespace pallacor::log {

std::vector<CapturedRecord> CaptureSink::records() {
  std::lock_guard lock(mutex_);
  return records_;
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

// base_sink already holds mutex_ here, so it must not be locked again. The texts are copied
// because msg only views them during the call.
void CaptureSink::sink_it_(const spdlog::details::log_msg& msg) {
  records_.push_back(CapturedRecord{std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                                    std::string(msg.payload.data(), msg.payload.size())});
}

LogCapture::LogCapture() : sink_(std::make_shared<CaptureSink>()) {
  sink_->set_level(spdlog::level::debug);
  add_sink(sink_);
}

LogCapture::~LogCapture() { remove_sink(sink_); }

std::vector<std::string> LogCapture::messages(spdlog::level::level_enum level) const {
  std::vector<std::string> out;
  // records() returns a copy, so moving messages out leaves the sink's list intact.
  for (auto& r : sink_->records()) {
    if (r.level == level) out.push_back(std::move(r.message));
  }
  return out;
}

bool LogCapture::contains(std::string_view text) const {
  for (const auto& r : sink_->records()) {
    if (r.message.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace pallacor::log
