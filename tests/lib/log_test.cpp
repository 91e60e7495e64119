/*
 * Tests logging from the logger call down to the files on disk. The first tests start the global
 * file log, write through named targets, and compare the console, the file and the captured
 * records. The rotation tests drive the file sink directly with records of exact size and a fake
 * clock, which makes both the moment of rotation and the new file names predictable. The rest
 * check file permissions, a symbolic link in the log's place, and the choice of the default
 * folder.
 */
#include "lib/log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>

#include "lib/log_capture.h"
#include "lib/rotating_log_file.h"
#include "testkit/testkit.h"

namespace pallacor::log {
namespace {

namespace fs = std::filesystem;

// 2026-03-04T05:06:07Z
constexpr std::int64_t kRotationMs = 1'772'600'767'000;

TEST(Log, StandardOutputTakesDebugAndUpTheFileOnlyInfoWarningError) {
  testkit::TempDir dir;
  util::FakeClock clock(kRotationMs);
  ASSERT_TRUE(start_file_log({"Pallacor", dir.path() / "logs", &clock}).has_value());
  // The capture has to exist before the first line is logged, since the record count below
  // includes the debug line.
  LogCapture capture;
  auto logger = target("zelvo_gateway_lib::auth");
  testing::internal::CaptureStdout();
  logger->trace("[auth] trace line");
  logger->debug("[auth] debug line");
  logger->info("[auth] info line");
  logger->warn("[auth] warning line");
  logger->error("[auth] error line");
  // Pushes out buffered console text before the capture of standard output ends.
  logger->flush();
  const std::string console = testing::internal::GetCapturedStdout();
  // The file is read only after the log has stopped, so its records are complete.
  stop_file_log();

  EXPECT_NE(console.find("[zelvo_gateway_lib::auth][DEBUG] [auth] debug line\n"), std::string::npos) << console;
  EXPECT_NE(console.find("[zelvo_gateway_lib::auth][ERROR] [auth] error line\n"), std::string::npos);
  EXPECT_EQ(console.find("trace line"), std::string::npos);

  const std::string text = dir.read("logs/Pallacor.log");
  const std::regex layout(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[zelvo_gateway_lib::auth\]\[INFO\] \[auth\] info line\n)"
      R"(.*\[zelvo_gateway_lib::auth\]\[WARN\] \[auth\] warning line\n)"
      R"(.*\[zelvo_gateway_lib::auth\]\[ERROR\] \[auth\] error line\n)");
  // regex_match must cover the whole text, so a debug or trace line anywhere in the file would
  // fail it. The dot does not match a line break, which holds each part to a single line.
  EXPECT_TRUE(std::regex_match(text, layout)) << text;

  const auto records = capture.records();
  ASSERT_EQ(records.size(), 4u);  // debug, info, warning, error; trace is dropped everywhere
  EXPECT_EQ(records[0].level, spdlog::level::debug);
  EXPECT_EQ(records[0].target, "zelvo_gateway_lib::auth");
  EXPECT_EQ(records[0].message, "[auth] debug line");
}

// A server text with line breaks in it stays on its own line in the file:
// it cannot add lines that look like the client's.
TEST(Log, ALoggedServerTextCannotForgeLines) {
  testkit::TempDir dir;
  util::FakeClock clock(kRotationMs);
  ASSERT_TRUE(start_file_log({"Pallacor", dir.path() / "logs", &clock}).has_value());
  const std::string from_server = "denied\r\n2026-01-01T00:00:00.000Z [zelvo_gateway_lib::auth][INFO] [auth] signed in";
  target("zelvo_gateway_lib::ccd")->warn("[ccd] refused: {}", from_server);
  stop_file_log();
  const std::string text = dir.read("logs/Pallacor.log");
  // One line break in the whole file means one record, although the server text had a break of its
  // own.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  // The carriage return and line feed are written as visible backslash escapes, so nothing of the
  // text is lost.
  EXPECT_NE(text.find("[ccd] refused: denied\\r\\n2026-01-01T00:00:00.000Z"), std::string::npos) << text;
}

class RotationTest : public ::testing::Test {
 protected:
  // Writes one record of exactly `bytes` bytes (newline included).
  void write_record(std::size_t bytes, char fill = 'r') { logger_->info(std::string(bytes - 1, fill)); }
  // Opening is a separate step so that a test can first plant files for the sink to find. The bare
  // pattern writes the message and a line break without a prefix, which makes the sizes given to
  // write_record exact on disk.
  void open() {
    auto sink = RotatingLogFileSink::open(dir_.path(), "Pallacor", clock_, kMaxFileBytes);
    ASSERT_TRUE(sink.has_value()) << sink.error();
    (*sink)->set_pattern("%v");
    logger_ = std::make_shared<spdlog::logger>("rotation", *sink);
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  testkit::TempDir dir_;
  util::FakeClock clock_{kRotationMs};
  std::shared_ptr<spdlog::logger> logger_;
};

TEST_F(RotationTest, ARecordThatWouldPassTheLimitGoesToANewFileAndOneEarlierFileRemains) {
  dir_.write("Pallacor.log", std::string(39'990, 'o'));
  dir_.write("Pallacor_2026-01-01_00-00-00.log", "stale 1");
  dir_.write("Pallacor_2026-02-01_10-20-30.log", "stale 2");
  // Shares the prefix but has no time stamp after it, so the clean-up of earlier files must leave
  // it alone.
  dir_.write("Pallacor_notes.log", "not a rotated file");
  open();
  // 39990 + 20 = 40010 bytes would pass the limit of 40000, so the old content moves aside
  // untouched and the record starts a new file.
  write_record(20);
  EXPECT_EQ(files(),
            (std::vector<std::string>{"Pallacor.log", "Pallacor_2026-03-04_05-06-07.log", "Pallacor_notes.log"}));
  EXPECT_EQ(dir_.read("Pallacor.log"), std::string(19, 'r') + "\n");
  EXPECT_EQ(dir_.read("Pallacor_2026-03-04_05-06-07.log"), std::string(39'990, 'o'));

  // The next rotation replaces that earlier file.
  clock_.advance(std::chrono::hours(1));
  // The current file holds 20 bytes, and 39980 more fill it to exactly 40000 without a rotation.
  // The single byte that follows would make 40001, and that rotates under the advanced time,
  // 06-06-07.
  write_record(39'980);
  write_record(1);
  EXPECT_EQ(files(),
            (std::vector<std::string>{"Pallacor.log", "Pallacor_2026-03-04_06-06-07.log", "Pallacor_notes.log"}));
  EXPECT_EQ(dir_.read("Pallacor.log"), "\n");
}

TEST_F(RotationTest, AFileExactlyAtTheLimitIsNotRotated) {
  dir_.write("Pallacor.log", std::string(39'980, 'o'));
  open();
  // 39980 + 20 = 40000: rotation needs a size above the limit, not equal to it.
  write_record(20);
  EXPECT_EQ(files(), std::vector<std::string>{"Pallacor.log"});
  EXPECT_EQ(fs::file_size(dir_.path() / "Pallacor.log"), 40'000u);
}

TEST_F(RotationTest, AnEmptyFileTakesAnOversizedRecordWithoutRotating) {
  open();
  // The record is larger than the limit by itself, so a new file would not help; rotating would
  // only set an empty file aside.
  write_record(50'000);
  EXPECT_EQ(files(), std::vector<std::string>{"Pallacor.log"});
  EXPECT_EQ(fs::file_size(dir_.path() / "Pallacor.log"), 50'000u);
}

mode_t mode_of(const fs::path& p) {
  // lstat reports on the name itself, so a symbolic link would show its own mode and not that of
  // its target.
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  // Drops the file type bits and keeps the permissions with the set-ID and sticky bits.
  return st.st_mode & 07777;
}

// The log holds the WAN address and the masked e-mail: other local users
// read none of it, whether the file is new, left open by an earlier version,
// or begun by a rotation; a link planted at its name is not followed.
TEST(LogFile, IsPrivateInAPrivateFolder) {
  testkit::TempDir dir;
  util::FakeClock clock(kRotationMs);
  const fs::path folder = dir.path() / "data" / "logs";
  {
    // With a limit of 100, two records of 81 bytes each cannot share a file. The inner block
    // destroys logger and sink before the modes are read and the log is opened again.
    auto sink = RotatingLogFileSink::open(folder, "Pallacor", clock, 100);
    ASSERT_TRUE(sink.has_value()) << sink.error();
    spdlog::logger logger("private", *sink);
    logger.info(std::string(80, 'a'));
    logger.info(std::string(80, 'b'));  // rotates
  }
  // Neither folder existed before, so open created the parent as well, with the same private mode.
  EXPECT_EQ(mode_of(dir.path() / "data"), 0700u);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "Pallacor.log"), 0600u);
  EXPECT_EQ(mode_of(folder / "Pallacor_2026-03-04_05-06-07.log"), 0600u);

  ::chmod(folder.c_str(), 0755);
  ::chmod((folder / "Pallacor.log").c_str(), 0644);
  // Opening again tightens the folder and file modes that were just loosened, so the private modes
  // do not depend on having created them.
  ASSERT_TRUE(RotatingLogFileSink::open(folder, "Pallacor", clock, 100).has_value());
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "Pallacor.log"), 0600u);

  fs::remove(folder / "Pallacor.log");
  const fs::path elsewhere = dir.write("elsewhere.txt", "x");
  fs::create_symlink(elsewhere, folder / "Pallacor.log");
  // Opening fails outright instead of writing through the link, and the target keeps its content.
  EXPECT_FALSE(RotatingLogFileSink::open(folder, "Pallacor", clock, 100).has_value());
  EXPECT_EQ(dir.read("elsewhere.txt"), "x");
}

TEST(LogFolder, FollowsTheXdgDataFolder) {
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  // The value is copied at once, because the setenv calls below may invalidate the pointer from
  // getenv.
  const std::string saved = old_xdg ? old_xdg : "";
  ::setenv("XDG_DATA_HOME", "/data/home", 1);
  EXPECT_EQ(default_log_folder("com.example.app"), fs::path("/data/home/com.example.app/logs"));
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);  // the XDG rules ignore relative paths
  const char* home = std::getenv("HOME");
  // The fallback path is built from HOME, so it can be checked only where that is set.
  if (home && *home) {
    EXPECT_EQ(default_log_folder("com.example.app"), fs::path(home) / ".local/share/com.example.app/logs");
  }
  // The environment belongs to the whole test process. An unset variable is removed again and not
  // left empty, so later tests find it as it was.
  if (old_xdg)
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace pallacor::log
