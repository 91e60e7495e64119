/*
 * Covers finding, naming and reading the log files that go into a bundle. The path functions only
 * form names, the search looks through the folder of the current log for set-aside files, and the
 * reader turns one path into text, nothing or an error. Real files in a temporary folder stand
 * behind all but the pure path checks.
 */
#include "diagnostics/log_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testkit/temp_dir.h"

namespace pallacor::diagnostics {
namespace {

namespace fs = std::filesystem;

TEST(LogFiles, PreviousLogIsTheGreatestSetAsideFile) {
  testkit::TempDir dir;
  dir.write("Pallacor.log", "now");
  // The current log is never its own predecessor.
  EXPECT_EQ(find_previous_log(dir.path() / "Pallacor.log"), std::nullopt);
  // Only names that start with "Pallacor_" and end in ".log" qualify. Pallacor_old.txt would sort
  // above the dates if its extension were ignored. Zero-padded dates make the greatest name the
  // latest one.
  for (const char* name : {"Pallacor_2024-05-01_10-00-00.log", "Pallacor_2024-05-02_09-30-00.log", "Other_2024.log",
                           "Pallacor_old.txt", "Pallacor_.log"}) {
    dir.write(name, name);
  }
  EXPECT_EQ(find_previous_log(dir.path() / "Pallacor.log"), dir.path() / "Pallacor_2024-05-02_09-30-00.log");
  fs::remove(dir.path() / "Pallacor_2024-05-01_10-00-00.log");
  fs::remove(dir.path() / "Pallacor_2024-05-02_09-30-00.log");
  // A name without a date still qualifies, but sorts below the dated ones because a dot comes
  // before the digits.
  EXPECT_EQ(find_previous_log(dir.path() / "Pallacor.log"), dir.path() / "Pallacor_.log");
  // "unknown" is what current_log_path gives when there is no log folder, so the search must
  // accept it.
  EXPECT_EQ(find_previous_log("unknown"), std::nullopt);
  EXPECT_EQ(find_previous_log(dir.path() / "missing-folder" / "Pallacor.log"), std::nullopt);
}

TEST(LogFiles, ReadingKeepsEverythingAndTellsMissingFromUnreadable) {
  testkit::TempDir dir;
  // A missing file is a success without a value, which keeps it apart from the empty file on the
  // next line and from the errors below.
  EXPECT_EQ(read_log_file((dir.path() / "none.log").string()).value(), std::nullopt);
  EXPECT_EQ(read_log_file(dir.write("empty.log", "").string()).value(), "");
  // The invalid byte becomes U+FFFD, three bytes in UTF-8. The literals are split because a "b"
  // right after \xff would be read as another hex digit.
  EXPECT_EQ(read_log_file(dir.write("bad.log",
                                    "a\xff"
                                    "b\n")
                              .string())
                .value(),
            "a\xEF\xBF\xBD"
            "b\n");
  // Ten million bytes must come back uncut.
  const std::string big(10'000'000, 'x');
  EXPECT_EQ(read_log_file(dir.write("big.log", big).string()).value()->size(), big.size());

  fs::create_directory(dir.path() / "Pallacor.log");
  const auto folder = (dir.path() / "Pallacor.log").string();
  EXPECT_EQ(read_log_file(folder).error(), "read " + folder + ": Is a directory");
  if (::geteuid() != 0) {  // root reads whatever the mode says
    const auto locked = dir.write("locked.log", "x");
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(read_log_file(locked.string()).error(), "read " + locked.string() + ": Permission denied");
  }
}

TEST(LogFiles, Paths) {
  EXPECT_EQ(current_log_path(fs::path("/home/u/.local/share/app/logs"), "Pallacor"),
            "/home/u/.local/share/app/logs/Pallacor.log");
  EXPECT_EQ(current_log_path(std::nullopt, "Pallacor"), "unknown");
  EXPECT_EQ(install_log_path("Pallacor"), "/var/log/Pallacor/install.log");
}

}  // namespace
}  // namespace pallacor::diagnostics
