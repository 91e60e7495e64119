// The log file: <product>.log in the log folder, holding only info, warning
// and error records. Before a record would take a non-empty file past the
// size limit, every earlier rotated file is deleted, the current file is
// renamed to <product>_YYYY-MM-DD_HH-MM-SS.log (UTC, from the injected
// clock) and a new empty file is begun, so at most one earlier file remains.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/clock.h"
#include "util/expected.h"

namespace pallacor::log {

class RotatingLogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Creates the folder when missing and opens the file for appending.
  static Expected<std::shared_ptr<RotatingLogFileSink>> open(const std::filesystem::path& folder,
                                                             std::string_view product, const util::Clock& clock,
                                                             std::size_t max_bytes);
  ~RotatingLogFileSink() override;

  std::filesystem::path current_path() const { return folder_ / (product_ + ".log"); }
  // The name a file rotated at `unix_ms` receives.
  std::string rotated_name(std::int64_t unix_ms) const;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  RotatingLogFileSink(std::filesystem::path folder, std::string product, const util::Clock& clock,
                      std::size_t max_bytes);
  Expected<void> open_file(bool truncate);
  void rotate();
  bool is_rotated_name(const std::string& name) const;

  std::filesystem::path folder_;
  std::string product_;
  const util::Clock& clock_;
  std::size_t max_bytes_;
  std::FILE* file_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace pallacor::log
