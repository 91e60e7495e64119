// A log file on its way into the diagnostics bundle: read from disk, with
// secrets redacted and e-mail addresses masked; and the masking of one
// address alone. The log may hold any bytes. Nothing may crash; the file is
// read whole; what leaves is UTF-8 with every line kept; and a masked
// address keeps of its local part one whole character at most.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "diagnostics/log_files.h"
#include "redact/mask_email.h"
#include "redact/redact.h"
#include "redact/redact_emails.h"
#include "util/utf8.h"

using namespace pallacor;

namespace {

std::string private_folder;

void remove_private_folder() {
  std::error_code ec;
  std::filesystem::remove_all(private_folder, ec);
}

// One file in a private folder of this run, removed when the run ends.
const std::string& log_path() {
  static const std::string path = [] {
    char folder[] = "/tmp/log_file_fuzz.XXXXXX";
    if (!mkdtemp(folder)) __builtin_trap();
    private_folder = folder;
    std::atexit(remove_private_folder);
    return private_folder + "/client.log";
  }();
  return path;
}

std::size_t lines(std::string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

void check_mask(std::string_view address) {
  const std::string masked = redact::mask_email(address);
  const auto at = address.find('@');
  if (at == std::string_view::npos) {
    if (masked != "***") __builtin_trap();
    return;
  }
  const auto stars = masked.find("***@");
  if (stars == std::string::npos || stars > 4 || masked.substr(stars + 4) != address.substr(at + 1)) __builtin_trap();
  if (util::is_valid_utf8(address) && !util::is_valid_utf8(masked)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(log_path(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) __builtin_trap();
  }
  const auto read = diagnostics::read_log_file(log_path());
  if (!read || !*read || **read != util::utf8_lossy(bytes)) __builtin_trap();

  // As the bundle writes the log's entry.
  const std::string entry = redact::redact_emails(redact::redact_text(**read));
  if (!util::is_valid_utf8(entry) || lines(entry) != lines(bytes)) __builtin_trap();

  check_mask(bytes);
  check_mask(**read);
  return 0;
}
