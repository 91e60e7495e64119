#include "rdp/workplace_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "lib/coded_error.h"
#include "lib/log.h"
#include "rdp/workplace_names.h"
#include "util/digest.h"
#include "util/hex.h"
#include "util/private_file.h"
#include "util/random.h"
#include "util/trim.h"
#include "util/utf8.h"

namespace pallacor::rdp {
namespace fs = std::filesystem;

namespace {

auto logger() { return log::target("zelvo_gateway_lib::rdp"); }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string errno_text(int err) { return std::strerror(err); }

// Closes the descriptor on every path out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

bool is_link(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

// The components of a path without a trailing empty one.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> parts(p.begin(), p.end());
  if (!parts.empty() && parts.back().empty()) parts.pop_back();
  return parts;
}

// The entries of a folder with their own (not followed) status, read before
// anything is removed so that removals cannot disturb the listing; entries
// whose status cannot be read are left out. None when the folder cannot be
// listed.
std::optional<std::vector<std::pair<fs::path, fs::file_status>>> list_folder(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<std::pair<fs::path, fs::file_status>> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    const auto status = it->symlink_status(sec);
    if (!sec) entries.emplace_back(it->path(), status);
  }
  return entries;
}

Expected<void> refuse_outside() {
  logger()->warn("[rdp] cache dir resolves outside the cache -- refused");
  return unexpected("rdp.invalid_name");
}

}  // namespace

Expected<fs::path> cache_path(const fs::path& cache_dir, std::string_view tenant, std::string_view file) {
  if (!is_valid_tenant(tenant) || !is_valid_rdp_file_name(file)) return unexpected("rdp.invalid_name");
  fs::path path = cache_dir / fs::path(std::string(tenant)) / fs::path(std::string(file));
  if (!is_two_level_path(cache_dir, path)) return unexpected("rdp.invalid_name");
  return path;
}

std::optional<std::string> read_cached_if_valid(const fs::path& path, std::string_view expected_sha256) {
  // O_NOFOLLOW and fstat on the opened file: a link put in place of the file
  // is refused, and what is checked is what is read.
  Fd f{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
  if (f.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > kRdpFileMaxBytes) return std::nullopt;
  std::string bytes;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    // A file growing after the size check is held to the same limit.
    if (bytes.size() > kRdpFileMaxBytes) return std::nullopt;
  }
  if (!equal_ignoring_ascii_case(util::hex_lower(util::sha256(bytes)), expected_sha256)) return std::nullopt;
  return bytes;
}

Expected<void> recheck_before_opening(const fs::path& path, std::string_view expected_sha256) {
  if (read_cached_if_valid(path, expected_sha256)) return {};
  logger()->warn("[rdp] cached file changed before opening -- removed");
  std::error_code ec;
  fs::remove(path, ec);
  return unexpected("rdp.hash_mismatch");
}

Expected<void> verify_download(std::string_view bytes, const std::optional<std::string>& header_sha256,
                               std::string_view listed_sha256) {
  const std::string digest = util::hex_lower(util::sha256(bytes));
  if (header_sha256 && !equal_ignoring_ascii_case(util::trim_white_space(*header_sha256), digest)) {
    logger()->warn("[rdp] download does not match its X-Content-SHA256 -- discarded");
    return unexpected("rdp.hash_mismatch");
  }
  if (!equal_ignoring_ascii_case(listed_sha256, digest)) {
    logger()->warn("[rdp] download does not match the list's SHA-256 -- discarded");
    return unexpected("rdp.hash_mismatch");
  }
  return {};
}

Expected<void> write_cache_file(const fs::path& cache_dir, const fs::path& path, std::string_view bytes) {
  if (!is_two_level_path(cache_dir, path)) return unexpected("rdp.invalid_name");
  if (bytes.size() > kRdpFileMaxBytes) return unexpected(lib::coded_error("rdp.cache_failed", "file too large"));
  const fs::path tenant_dir = path.parent_path();

  // Links are refused before anything is created: creating the tenant folder
  // through a linked cache folder would already write outside the cache.
  if (is_link(cache_dir) || is_link(tenant_dir)) return refuse_outside();
  // Both folders private, as the data folder they lie in: a folder made by
  // an earlier version with the default mode is closed too.
  for (const auto& folder : {cache_dir, tenant_dir}) {
    if (auto made = util::make_private_folder(folder); !made)
      return unexpected(lib::coded_error("rdp.cache_failed", made.error()));
  }
  std::error_code ec;
  // Checked again after the creation: a link may have appeared meanwhile.
  if (is_link(cache_dir) || is_link(tenant_dir)) return refuse_outside();

  const fs::path real_cache = fs::canonical(cache_dir, ec);
  if (ec) return unexpected(lib::coded_error("rdp.cache_failed", ec.message()));
  const fs::path real_tenant = fs::canonical(tenant_dir, ec);
  if (ec) return unexpected(lib::coded_error("rdp.cache_failed", ec.message()));
  if (components(real_tenant.parent_path()) != components(real_cache)) return refuse_outside();

  auto random = util::random_bytes(6);
  if (!random) return unexpected(lib::coded_error("rdp.cache_failed", random.error()));
  const fs::path temporary = tenant_dir / ("." + util::hex_lower(*random) + ".tmp");
  if (auto written = write_temp_and_rename(temporary, path, bytes); !written) {
    fs::remove(temporary, ec);  // best effort; the next listing removes leftovers
    return unexpected(lib::coded_error("rdp.cache_failed", written.error()));
  }
  return {};
}

Expected<void> write_temp_and_rename(const fs::path& temporary, const fs::path& target, std::string_view bytes) {
  Fd f{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (f.fd < 0) return unexpected(errno_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(f.fd) != 0) return unexpected(errno_text(errno));
  if (::close(f.release()) != 0) return unexpected(errno_text(errno));
  // rename() replaces the target entry itself; a link there is replaced, not
  // followed.
  if (::rename(temporary.c_str(), target.c_str()) != 0) return unexpected(errno_text(errno));
  return {};
}

void remove_cache_entry(const fs::path& path, bool is_real_folder) {
  std::error_code ec;
  if (is_real_folder) {
    fs::remove_all(path, ec);
  } else if (::unlink(path.c_str()) != 0) {
    // An empty folder (or a link to one on systems where unlink refuses it).
    ec = ::rmdir(path.c_str()) == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
  }
  if (ec) logger()->warn("[rdp] could not remove a stale cache entry: {}", ec.message());
}

std::size_t remove_stale_cache_entries(const fs::path& cache_dir, const ValidatedListing& listing) {
  const auto top = list_folder(cache_dir);
  if (!top) return 0;
  std::size_t count = 0;
  for (const auto& [entry, status] : *top) {
    const std::string name = util::utf8_lossy(entry.filename().string());
    std::vector<const WireFile*> listed;
    for (const auto& f : listing.files) {
      if (f.tenant == name) listed.push_back(&f);
    }
    const bool real_folder = fs::is_directory(status) && !fs::is_symlink(status);
    if (!real_folder || listed.empty()) {
      remove_cache_entry(entry, real_folder);
      ++count;
      continue;
    }
    const auto inner = list_folder(entry);
    if (!inner) continue;
    for (const auto& [file_path, file_status] : *inner) {
      const bool is_link_entry = fs::is_symlink(file_status);
      const bool is_folder = fs::is_directory(file_status) && !is_link_entry;
      const std::string file = util::utf8_lossy(file_path.filename().string());
      bool keep = false;
      if (!is_link_entry && !is_folder) {
        for (const auto* f : listed) keep = keep || equal_ignoring_ascii_case(f->file, file);
      }
      if (!keep) {
        remove_cache_entry(file_path, is_folder);
        ++count;
      }
    }
  }
  return count;
}

}  // namespace pallacor::rdp
