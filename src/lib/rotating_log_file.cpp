#include "lib/rotating_log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <system_error>

#include "lib/log.h"
#include "util/private_file.h"
#include "util/rfc3339.h"

namespace pallacor::log {

namespace fs = std::filesystem;

Expected<std::shared_ptr<RotatingLogFileSink>> RotatingLogFileSink::open(const fs::path& folder,
                                                                         std::string_view product,
                                                                         const util::Clock& clock,
                                                                         std::size_t max_bytes) {
  if (folder.empty()) return unexpected(std::string("no log folder"));
  if (auto made = util::make_private_folder(folder); !made) return unexpected("log folder: " + made.error());
  std::shared_ptr<RotatingLogFileSink> sink(new RotatingLogFileSink(folder, std::string(product), clock, max_bytes));
  if (auto opened = sink->open_file(false); !opened) return unexpected("log file: " + opened.error());
  return sink;
}

RotatingLogFileSink::RotatingLogFileSink(fs::path folder, std::string product, const util::Clock& clock,
                                         std::size_t max_bytes)
    : folder_(std::move(folder)), product_(std::move(product)), clock_(clock), max_bytes_(max_bytes) {}

RotatingLogFileSink::~RotatingLogFileSink() {
  if (file_) std::fclose(file_);
}

Expected<void> RotatingLogFileSink::open_file(bool truncate) {
  // The log holds the WAN address and the masked e-mail: 0600, never
  // through a link planted at its name.
  auto fd = util::open_private_file(current_path(), O_WRONLY | (truncate ? O_TRUNC : O_APPEND));
  if (!fd) return unexpected(fd.error());
  file_ = ::fdopen(*fd, truncate ? "wb" : "ab");
  if (!file_) {
    ::close(*fd);
    return unexpected("cannot open log file " + current_path().string());
  }
  std::error_code ec;
  const auto existing = fs::file_size(current_path(), ec);
  size_ = ec ? 0 : static_cast<std::size_t>(existing);
  return {};
}

std::string RotatingLogFileSink::rotated_name(std::int64_t unix_ms) const {
  // "YYYY-MM-DDTHH:MM:SS.mmmZ" -> "YYYY-MM-DD_HH-MM-SS"
  std::string stamp = util::format_rfc3339_ms(unix_ms).substr(0, 19);
  stamp[10] = '_';
  for (char& c : stamp) {
    if (c == ':') c = '-';
  }
  return product_ + "_" + stamp + ".log";
}

// product + "_" + "YYYY-MM-DD_HH-MM-SS" + ".log": only names of exactly this
// shape are deleted, never another file that merely starts with the product.
bool RotatingLogFileSink::is_rotated_name(const std::string& name) const {
  static constexpr std::string_view kShape = "dddd-dd-dd_dd-dd-dd";
  const std::string prefix = product_ + "_";
  if (name.size() != prefix.size() + kShape.size() + 4) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - 4, 4, ".log") != 0) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char c = name[prefix.size() + i];
    if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != kShape[i]) return false;
  }
  return true;
}

void RotatingLogFileSink::rotate() {
  std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    if (is_rotated_name(entry.path().filename().string())) {
      std::error_code rm;
      fs::remove(entry.path(), rm);
    }
  }
  std::error_code mv;
  fs::rename(current_path(), folder_ / rotated_name(clock_.now_unix_ms()), mv);
  // When the rename failed the current file is kept and appended to: losing
  // log lines would be worse than an oversized file.
  if (!open_file(/*truncate=*/!mv)) file_ = nullptr;
}

void RotatingLogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (!log_file_filter(msg.level)) return;
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  if (file_ && size_ > 0 && size_ + line.size() > max_bytes_) rotate();
  if (!file_ && !open_file(false)) return;  // the folder vanished; try again on the next record
  if (std::fwrite(line.data(), 1, line.size(), file_) == line.size()) size_ += line.size();
  std::fflush(file_);  // complete lines on disk even if the process dies right after
}

void RotatingLogFileSink::flush_() {
  if (file_) std::fflush(file_);
}

}  // namespace pallacor::log
