#include "app_context/window_position.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "testkit/temp_dir.h"

namespace pallacor::app_context {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSaved = R"({"main":{"x":5,"y":-6}})";

TEST(WindowPosition, OnlyASmallRegularFileIsRead) {
  testkit::TempDir dir;
  const auto saved = dir.write("saved.json", std::string(kSaved));
  EXPECT_EQ(read_window_position(saved), (WindowPosition{5, -6}));

  fs::create_symlink(saved, dir.path() / "link.json");
  const std::string padded = std::string(kSaved) + std::string(kMaxWindowStateBytes, ' ');
  const struct {
    const char* what;
    fs::path file;
  } refused[] = {
      {"missing", dir.path() / "missing.json"},
      {"a link to a good file", dir.path() / "link.json"},
      {"over the size limit", dir.write("big.json", padded)},
      {"a folder", dir.path()},
      {"x beyond int", dir.write("wide.json", R"({"main":{"x":4294967301,"y":1}})")},
      {"no y", dir.write("half.json", R"({"main":{"x":1}})")},
      {"malformed", dir.write("bad.json", "{\"main\":")},
  };
  for (const auto& c : refused) EXPECT_EQ(read_window_position(c.file), std::nullopt) << c.what;
}

// A FIFO at the name must not hold up the window's thread. A writer stands
// ready with a good position, so a reader that opens the FIFO like a file
// reads that position instead of hanging.
TEST(WindowPosition, AFifoIsRefusedWithoutWaiting) {
  testkit::TempDir dir;
  const auto fifo = dir.path() / ".window-state.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::signal(SIGPIPE, SIG_IGN);  // the writer may find the reader gone
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);  // waits for a reader
    if (fd < 0) return;
    [[maybe_unused]] const auto n = ::write(fd, kSaved.data(), kSaved.size());
    ::close(fd);
  });
  EXPECT_EQ(read_window_position(fifo), std::nullopt);
  // Releases the writer whatever the reader did.
  const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  if (release >= 0) ::close(release);
}

}  // namespace
}  // namespace pallacor::app_context
