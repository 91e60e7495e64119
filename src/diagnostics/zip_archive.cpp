/*
 * Builds a ZIP in memory through libzip and hands back its bytes as a string. Creation opens an
 * archive on top of a growing buffer source, adding entries only registers them, and finishing
 * makes libzip compress and write everything into that buffer, which is then read back. Entries
 * must therefore be added before the finish, and their text has to stay alive until then. The
 * state object owns both libzip handles and releases them on every path.
 */
#include "diagnostics/zip_archive.h"

#include <zip.h>

#include <cstdint>
#include <list>

namespace pallacor::diagnostics {
namespace {

constexpr std::uint32_t kDeflateLevel = 6;
// 1980-01-01 00:00:00, the earliest DOS date: day 1, month 1, year 0 since
// 1980 in the date word; midnight in the time word.
constexpr std::uint16_t kDosDate = 0x0021;
constexpr std::uint16_t kDosTime = 0x0000;
// A regular file, rw-r--r--, in the high half of the external attributes.
constexpr std::uint32_t kUnixMode = 0100644;

std::string error_text(zip_error_t* error) { return zip_error_strerror(error); }
std::string archive_error(zip_t* za) { return zip_strerror(za); }

}  // namespace

struct ZipArchive::State {
  zip_source_t* buffer = nullptr;  // the archive's bytes; kept past zip_close
  zip_t* archive = nullptr;
  // libzip reads entry contents only when the archive is closed; they stay
  // here until then.
  std::list<std::string> contents;

  // An archive still open here was never finished, so it is discarded without writing. That comes
  // first because it still uses the buffer, whose extra reference is given up last.
  ~State() {
    if (archive != nullptr) zip_discard(archive);
    if (buffer != nullptr) zip_source_free(buffer);
  }
};

ZipArchive::ZipArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipArchive::~ZipArchive() = default;

Expected<std::unique_ptr<ZipArchive>> ZipArchive::create() {
  auto state = std::make_unique<State>();
  zip_error_t error;
  zip_error_init(&error);
  state->buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (state->buffer == nullptr) {
    std::string message = "zip create: " + error_text(&error);
    zip_error_fini(&error);
    return unexpected(std::move(message));
  }
  // The archive must not free the buffer when it closes: its bytes are the
  // result.
  zip_source_keep(state->buffer);
  state->archive = zip_open_from_source(state->buffer, ZIP_TRUNCATE, &error);
  if (state->archive == nullptr) {
    std::string message = "zip create: " + error_text(&error);
    zip_error_fini(&error);
    return unexpected(std::move(message));
  }
  zip_error_fini(&error);
  return std::unique_ptr<ZipArchive>(new ZipArchive(std::move(state)));
}

Expected<void> ZipArchive::add_entry(std::string_view name, std::string content) {
  const std::string entry_name(name);
  zip_t* za = state_->archive;
  // A list never moves its elements when it grows. In a vector, growth would move the strings, and
  // the pointer given to libzip for a short one would dangle.
  std::string& held = state_->contents.emplace_back(std::move(content));
  // The last argument, 0, tells libzip not to free the data, which belongs to `contents`.
  zip_source_t* source = zip_source_buffer(za, held.data(), held.size(), 0);
  if (source == nullptr) return unexpected("zip start " + entry_name + ": " + archive_error(za));
  const zip_int64_t index = zip_file_add(za, entry_name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // libzip takes over the source only when the add succeeds; after a failure it is still ours to
    // free.
    zip_source_free(source);
    return unexpected("zip start " + entry_name + ": " + archive_error(za));
  }
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
      zip_file_set_dostime(za, i, kDosTime, kDosDate, 0) != 0 ||
      zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, kUnixMode << 16) != 0) {
    return unexpected("zip write " + entry_name + ": " + archive_error(za));
  }
  return {};
}

Expected<std::string> ZipArchive::finish() {
  zip_t* za = state_->archive;
  if (za == nullptr) return unexpected("zip finish: archive already finished");
  if (zip_close(za) != 0) return unexpected("zip finish: " + archive_error(za));
  // A successful close has freed the handle. Clearing it keeps the destructor from discarding it
  // again and makes a second finish report an error. After a failed close the handle stays set for
  // the destructor.
  state_->archive = nullptr;
  state_->contents.clear();

  zip_source_t* buffer = state_->buffer;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(buffer, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
    return unexpected("zip finish: " + error_text(zip_source_error(buffer)));
  }
  if (zip_source_open(buffer) != 0) return unexpected("zip finish: " + error_text(zip_source_error(buffer)));
  std::string bytes(st.size, '\0');
  const zip_int64_t n = zip_source_read(buffer, bytes.data(), st.size);
  zip_source_close(buffer);
  // A short read counts as a failure too, so a truncated archive is never returned.
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) {
    return unexpected("zip finish: " + error_text(zip_source_error(buffer)));
  }
  return bytes;
}

}  // namespace pallacor::diagnostics
