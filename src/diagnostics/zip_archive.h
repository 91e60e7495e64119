// The diagnostics archive: a ZIP built in memory whose bytes depend only on
// its entries (names, contents, order). Every entry is deflated at level 6
// and carries 1980-01-01 00:00:00 and the Unix mode 100644; there is no
// comment, no directory entry, no extra field with the build machine's
// times or owners, so two archives of the same files are byte for byte
// equal and reveal nothing of when or where they were made.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace pallacor::diagnostics {

class ZipArchive {
 public:
  // Fails with the library's message when the in-memory archive cannot be
  // begun.
  static Expected<std::unique_ptr<ZipArchive>> create();
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Adds one entry ("logs/app.log" is a name; no folder entry is made).
  // Errors: "zip start <name>: <message>" when the entry cannot be begun,
  // "zip write <name>: <message>" when its options cannot be set.
  Expected<void> add_entry(std::string_view name, std::string content);

  // Completes the archive (compression, central directory) and returns its
  // bytes. Error: "zip finish: <message>". The archive is spent afterwards.
  Expected<std::string> finish();

 private:
  struct State;
  explicit ZipArchive(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pallacor::diagnostics
