/*
 * Builds the paths of the log texts and reads their content. The folder from app_log_folder feeds
 * current_log_path, and find_previous_log looks beside a given current log for a set-aside one. An
 * empty optional means there is nothing to read, while read_log_file keeps real read errors apart
 * as an unexpected value with a message.
 */
#include "diagnostics/log_files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "lib/app_identity.h"
#include "platform/folders/folders.h"
#include "util/utf8.h"

namespace pallacor::diagnostics {

namespace fs = std::filesystem;

std::optional<fs::path> app_log_folder() {
  auto data = platform::folders::app_local_data_dir(lib::kAppIdentifier);
  if (!data) return std::nullopt;
  return *data / "logs";
}

std::string current_log_path(const std::optional<fs::path>& log_folder, std::string_view product) {
  if (!log_folder) return "unknown";
  return util::utf8_lossy((*log_folder / (std::string(product) + ".log")).string());
}

std::string install_log_path(std::string_view product) { return "/var/log/" + std::string(product) + "/install.log"; }

Expected<std::optional<std::string>> read_log_file(const std::string& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  // A failed status query, such as one below a folder that may not be searched, counts as absent,
  // just like a missing file.
  if (ec || st.type() == fs::file_type::not_found) return std::optional<std::string>();
  std::string bytes;
  std::ifstream in(path, std::ios::binary);
  const auto fail = [&](int err) {
    // A stream failure need not set errno, so zero is reported as EIO instead of a text that says
    // success.
    return unexpected("read " + path + ": " + std::string(std::strerror(err != 0 ? err : EIO)));
  };
  if (!in) return fail(errno);
  // A folder opens as a stream on Linux but cannot be read.
  if (st.type() == fs::file_type::directory) return fail(EISDIR);
  std::error_code size_ec;
  const auto size = fs::file_size(path, size_ec);
  // The size is only a reservation hint; the loop reads to the end whatever it was.
  if (!size_ec) bytes.reserve(size);
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) bytes.append(buf, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return fail(errno);
  return std::optional<std::string>(util::utf8_lossy(bytes));
}

std::optional<fs::path> find_previous_log(const fs::path& current) {
  if (!current.has_filename()) return std::nullopt;
  const std::string stem = current.stem().string();
  if (!util::is_valid_utf8(stem)) return std::nullopt;
  // For "client.log" the prefix is "client_", so "client_1.log" qualifies and "client.log" itself
  // does not.
  const std::string prefix = stem + "_";
  const fs::path folder = current.parent_path();
  if (folder.empty()) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!util::is_valid_utf8(name) || !name.starts_with(prefix) || !name.ends_with(".log")) continue;
    // Of two equal paths the later one wins; for one folder this orders by name.
    if (!best || it->path() >= *best) best = it->path();
  }
  return best;
}

}  // namespace pallacor::diagnostics
