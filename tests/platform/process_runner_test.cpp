// The system runner against real programs: argument vector, empty input,
// both outputs, extra environment, and a hung child ended at its limit.
#include "platform/process/process_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

namespace pallacor::platform::process {
namespace {

using namespace std::chrono_literals;

// Runs /bin/sh with the given arguments, so a test passes "-c" and its script.
ProcessResult run(std::vector<std::string> args, std::chrono::milliseconds limit = 5000ms,
                  std::vector<std::pair<std::string, std::string>> env = {}) {
  return system_process_runner()->run(ProcessRequest{"/bin/sh", std::move(args), std::move(env), limit});
}

// printf reuses "%s|" for each further argument, so a bar marks where one ends. "$HOME" stays as
// written because no shell expands it.
TEST(ProcessRunner, ArgumentsArriveWholeAndNoShellReadsThem) {
  // One argument with blanks, quotes and a ";" reaches the program as is.
  const auto r = system_process_runner()->run(
      ProcessRequest{"/usr/bin/printf", {"%s|", "a b \"c\"; rm -rf /", "$HOME"}, {}, 5000ms});
  ASSERT_TRUE(r.success()) << r.error;
  EXPECT_EQ(r.out, "a b \"c\"; rm -rf /|$HOME|");
}

TEST(ProcessRunner, OutputsCodeEnvironmentAndEmptyInput) {
  // With an empty input "read x" meets the end at once and leaves x empty. An input left open
  // would hold the script until the limit.
  const auto r = run({"-c", "read x; echo \"in=[$x] count=$ZELVO_EVENT_COUNT\"; echo oops >&2; exit 3"}, 5000ms,
                     {{"ZELVO_EVENT_COUNT", "50"}});
  EXPECT_EQ(r.outcome, ProcessOutcome::exited);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "in=[] count=50\n");
  EXPECT_EQ(r.err, "oops\n");
  // The extra variable belongs to the child and must not leak into this process.
  EXPECT_EQ(::getenv("ZELVO_EVENT_COUNT"), nullptr);
}

TEST(ProcessRunner, ChildSeesOnlyItsThreeStandardStreams) {
  const int null_fd = ::open("/dev/null", O_RDONLY);
  // A descriptor without close-on-exec is inherited unless the runner closes it. The number, 50 or
  // above, keeps it apart from those ls opens itself.
  const int fd = ::fcntl(null_fd, F_DUPFD, 50);  // not close-on-exec
  ::close(null_fd);
  ASSERT_GE(fd, 50);
  const auto r = run({"-c", "ls /proc/self/fd"});
  ::close(fd);
  ASSERT_TRUE(r.success()) << r.err;
  // 0, 1, 2 and the folder ls itself has open.
  EXPECT_EQ(r.out.find("\n" + std::to_string(fd) + "\n"), std::string::npos) << r.out;
}

TEST(ProcessRunner, SpawnFailure) {
  const auto r = system_process_runner()->run(ProcessRequest{"/nonexistent/tool", {}, {}, 1000ms});
  EXPECT_EQ(r.outcome, ProcessOutcome::spawn_failed);
  EXPECT_FALSE(r.error.empty());
}

TEST(ProcessRunner, HungChildIsEndedAtItsLimitWithWhatItPrinted) {
  const auto start = std::chrono::steady_clock::now();
  // "exec" makes sleep take the shell's place, so no second process is left holding the output
  // open.
  const auto r = run({"-c", "echo started; exec sleep 30"}, 200ms);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.outcome, ProcessOutcome::timed_out);
  EXPECT_EQ(r.out, "started\n");
  EXPECT_LT(took, 10s);
}

TEST(ProcessRunner, ChildThatClosedItsOutputsButRunsOnIsEndedToo) {
  // Both outputs reach their end at once, which must not be taken for the child's exit: the limit
  // still applies.
  const auto r = run({"-c", "exec >/dev/null 2>&1; exec sleep 30"}, 200ms);
  EXPECT_EQ(r.outcome, ProcessOutcome::timed_out);
}

}  // namespace
}  // namespace pallacor::platform::process
