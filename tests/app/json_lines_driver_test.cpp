#include "app/json_lines_driver.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/startup.h"
#include "commands/dispatcher.h"
#include "flow/orchestrator.h"
#include "testkit/temp_dir.h"

namespace pallacor::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A pipe whose ends close with the object.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (fd[0] >= 0) ::close(fd[0]);
    fd[0] = -1;
  }
  void close_write() {
    if (fd[1] >= 0) ::close(fd[1]);
    fd[1] = -1;
  }
  void write_text(const std::string& text) {
    ASSERT_EQ(::write(fd[1], text.data(), text.size()), ssize_t(text.size()));
  }
  // Everything until the write end is closed, as JSON lines.
  std::vector<json> read_lines() {
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
    std::vector<json> lines;
    for (std::size_t start = 0, nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(json::parse(all.substr(start, nl - start)));
    return lines;
  }
};

const json* reply_to(const std::vector<json>& lines, std::int64_t id) {
  for (const auto& l : lines)
    if (l.contains("id") && l["id"] == id) return &l;
  return nullptr;
}

// The whole client in driver mode, as `pallacor --json-lines` runs it: calls
// go through the window's bridge and the dispatcher; the end of the input
// ends the client through its exit clean-up with code 0.
TEST(JsonLinesDriver, RunsCallsLikeTheWindowAndEndsWithTheInput) {
  testkit::TempDir folders;
  ::setenv("XDG_DATA_HOME", folders.path().c_str(), 1);
  ::setenv("TMPDIR", folders.path().c_str(), 1);
  Pipe in, out;
  in.write_text(
      "{\"cmd\":\"get_locale\",\"args\":{}}\n"
      "{\"cmd\":\"flow_snapshot\"}\n"
      "{\"cmd\":\"no_such_command\",\"args\":{}}\n"
      "{\"cmd\":\"Get_state\",\"args\":{}}\n"
      "{\"cmd\":\"get_state \",\"args\":{}}\n"
      "not json\n"
      "\n"
      "{\"id\":42,\"cmd\":\"get_locale\",\"args\":null}\r\n"
      "{\"cmd\":\"plugin:window|close\",\"args\":{}}\n");
  in.close_write();

  ClientParts parts = headless_parts();
  parts.file_log = false;
  parts.exit_limits = {200ms, 200ms};
  parts.wan_ip_trust.connect_to = {"::127.0.0.1:1"};  // the start-up WAN lookup stays on loopback
  const int in_fd = in.fd[0], out_fd = out.fd[1];
  parts.make_shell = [&](const app_context::AppContext& context) -> std::unique_ptr<Shell> {
    return std::make_unique<JsonLinesShell>(context, commands::invoke_handler, in_fd, out_fd,
                                            /*handle_signals=*/false);
  };
  EXPECT_EQ(run_client(std::move(parts)), 0);
  out.close_write();
  const auto lines = out.read_lines();

  const json* locale = reply_to(lines, 1);
  ASSERT_NE(locale, nullptr);
  EXPECT_EQ((*locale)["ok"], true);
  EXPECT_TRUE((*locale)["result"] == "de" || (*locale)["result"] == "en") << locale->dump();

  const json* snapshot = reply_to(lines, 2);
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ((*snapshot)["result"], json::parse(flow::snapshot_to_json(flow::get().snapshot())));
  EXPECT_EQ((*snapshot)["result"]["vpn"]["state"], "disconnected");

  // Names compared whole and case-sensitively, answered as the window's
  // bridge answers them.
  for (const auto& [id, name] :
       std::vector<std::pair<int, std::string>>{{3, "no_such_command"}, {4, "Get_state"}, {5, "get_state "}}) {
    const json* r = reply_to(lines, id);
    ASSERT_NE(r, nullptr) << name;
    EXPECT_EQ(*r, (json{{"id", id}, {"ok", false}, {"error", "command " + name + " not found"}}));
  }

  const json* malformed = reply_to(lines, 6);
  ASSERT_NE(malformed, nullptr);
  EXPECT_EQ((*malformed)["ok"], false);
  EXPECT_TRUE((*malformed)["error"].get<std::string>().starts_with("malformed line")) << malformed->dump();

  // The blank line 7 is no call; line 8's own id stands, its CR dropped.
  const json* explicit_id = reply_to(lines, 42);
  ASSERT_NE(explicit_id, nullptr);
  EXPECT_EQ((*explicit_id)["result"], (*locale)["result"]);
  EXPECT_EQ(reply_to(lines, 7), nullptr);
  EXPECT_EQ(reply_to(lines, 8), nullptr);

  // A window operation has no window to act on and still answers.
  const json* host = reply_to(lines, 9);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(*host, (json{{"id", 9}, {"ok", true}, {"result", nullptr}}));
}

TEST(JsonLinesDriver, EventsAndOpenedPagesAreLinesOfTheirOwn) {
  Pipe out;
  const auto context = app_context::build_app_context(app_context::AssetProvider::embedded());
  {
    JsonLinesShell shell(context, commands::invoke_handler, /*in_fd=*/-1, out.fd[1], /*handle_signals=*/false);
    auto app = shell.handle();
    ASSERT_TRUE(app->emit("flow:vpn", R"({"state":"disconnected"})"));
    // A payload with a line break would split the line: it is re-written.
    ASSERT_TRUE(app->emit("gateway:state-change", "{\n\"screen\": \"login\"\n}"));
    ASSERT_TRUE(app->emit("network:telemetry", ""));
    ASSERT_TRUE(app->open_url("https://127.0.0.1:1/auth?state=x\ny"));
  }
  out.close_write();
  EXPECT_EQ(out.read_lines(), (std::vector<json>{
                                  {{"event", "flow:vpn"}, {"payload", {{"state", "disconnected"}}}},
                                  {{"event", "gateway:state-change"}, {"payload", {{"screen", "login"}}}},
                                  {{"event", "network:telemetry"}, {"payload", nullptr}},
                                  {{"open", "https://127.0.0.1:1/auth?state=x\ny"}},
                              }));
}

TEST(JsonLinesDriver, LinesThatAreNoCall) {
  struct Case {
    const char* line;
    bool call;
    const char* id;  // of the call, or of the refusal as written
    const char* args;
  };
  const Case cases[] = {
      {R"({"cmd":"get_state","args":{"slug":"x"}})", true, "5", R"({"slug":"x"})"},
      {R"({"cmd":"get_state"})", true, "5", "{}"},
      {R"({"id":9,"cmd":"get_state","args":null})", true, "9", "{}"},
      {R"({"id":null,"cmd":"get_state"})", true, "5", "{}"},
      {R"({"id":-9223372036854775808,"cmd":"get_state"})", true, "-9223372036854775808", "{}"},
      {R"({"id":9223372036854775807,"cmd":"get_state"})", true, "9223372036854775807", "{}"},
      {R"({"id":"9","cmd":"get_state"})", false, "5", ""},
      {R"({"id":1.5,"cmd":"get_state"})", false, "5", ""},
      // A refused line with an integer id is answered under that id.
      {R"({"id":9,"cmd":7})", false, "9", ""},
      {R"({"id":9,"args":{}})", false, "9", ""},
      {R"({"id":9,"cmd":"get_state","args":[]})", false, "9", ""},
      // Beyond a signed 64-bit number: refused, answered as written.
      {R"({"id":9223372036854775808,"cmd":"get_state"})", false, "9223372036854775808", ""},
      {R"({"id":18446744073709551615,"cmd":"get_state"})", false, "18446744073709551615", ""},
      {R"({"cmd":7})", false, "5", ""},
      {R"({"cmd":"a","cmd":"b"})", false, "5", ""},  // a name given twice is refused, not guessed
      {R"({"id":9,"cmd":)", false, "5", ""},           // not JSON: no id can be read
      {R"(["get_state"])", false, "5", ""},
  };
  for (const auto& c : cases) {
    const auto call = parse_driver_line(c.line, 5);
    ASSERT_EQ(call.has_value(), c.call) << c.line;
    if (!call) {
      const json refusal = json::parse(refusal_line(c.line, 5));
      EXPECT_EQ(refusal["id"], json::parse(c.id)) << c.line;
      EXPECT_EQ(refusal["ok"], false) << c.line;
      EXPECT_TRUE(refusal["error"].get<std::string>().starts_with("malformed line")) << c.line;
      continue;
    }
    EXPECT_EQ(call->cmd, "get_state");
    EXPECT_EQ(std::to_string(call->id), c.id) << c.line;
    EXPECT_EQ(call->args_json, c.args) << c.line;
  }
}

// A call of `cmd` under `id`, padded with spaces to exactly `size` bytes.
std::string call_of_size(int id, const std::string& cmd, std::size_t size) {
  const std::string head = "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\"";
  return head + std::string(size - head.size() - 1, ' ') + "}";
}

// The line limit holds exactly, however the reads cut the input: a line of
// the limit (without its LF or CRLF) comes out whole, one byte more comes
// out marked too long with nothing of it kept, and the lines around it are
// untouched.
TEST(JsonLinesDriver, FramingHoldsTheLineLimitExactly) {
  constexpr std::size_t kLimit = 8;
  const std::string input = "12345678\n123456789\n1234567\r\n12345678\r\nabc\r\r\n\n123456789012\n" +
                            std::string(40, 'x') + "\nlast12345";
  const std::vector<DriverLine> expected = {
      {"12345678", false}, {"", true}, {"1234567", false}, {"12345678", false}, {"abc\r", false},
      {"", false},         {"", true}, {"", true},         {"", true},
  };
  for (std::size_t read_size : {std::size_t{1}, std::size_t{3}, std::size_t{9}, std::size_t{10}, input.size()}) {
    DriverInputLines framing(kLimit);
    std::vector<DriverLine> lines;
    for (std::size_t at = 0; at < input.size(); at += read_size)
      for (auto& line : framing.add(std::string_view(input).substr(at, read_size))) lines.push_back(std::move(line));
    if (auto last = framing.finish()) lines.push_back(std::move(*last));
    EXPECT_EQ(lines, expected) << "reads of " << read_size;
    EXPECT_EQ(framing.finish(), std::nullopt);
  }
  // The stated limit of the executable: 1 MiB.
  EXPECT_EQ(kMaxDriverLineBytes, 1048576u);
}

// The reader's framing without the rest of the client: a line over the
// limit is refused whole as too long, wherever the input ends and whatever
// it holds; a line of exactly the limit runs; refused lines keep the
// caller's id.
TEST(JsonLinesDriver, RefusedLinesNeverRunAndKeepTheCallersId) {
  testkit::TempDir folder;
  const auto input = folder.write("in", "{\"id\":7,\"cmd\":5}\n"
                                        "{\"id\":18446744073709551615,\"cmd\":\"get_version\"}\n" +
                                            call_of_size(30, "get_locale", kMaxDriverLineBytes) + "\n" +
                                            call_of_size(40, "get_state", kMaxDriverLineBytes + 1) + "\n" +
                                            call_of_size(50, "get_version", kMaxDriverLineBytes) + "\r\n" +
                                            call_of_size(60, "get_state", kMaxDriverLineBytes + 3000) + "\n" +
                                            call_of_size(70, "get_state", kMaxDriverLineBytes + 1));
  const int in_fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in_fd, 0);
  Pipe out;
  std::vector<std::string> ran;
  const auto context = app_context::build_app_context(app_context::AssetProvider::embedded());
  {
    JsonLinesShell shell(
        context,
        [&](const commands::CommandCall& call) {
          ran.push_back(call.name());
          call.resolve("null");
          return true;
        },
        in_fd, out.fd[1], /*handle_signals=*/false);
    EXPECT_EQ(shell.run({}), 0);
  }
  ::close(in_fd);
  out.close_write();
  const auto lines = out.read_lines();

  EXPECT_EQ(ran, (std::vector<std::string>{"get_locale", "get_version"}));
  const json too_long = "line too long";
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0]["id"], 7);
  EXPECT_EQ(lines[1]["id"], json::parse("18446744073709551615"));
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(lines[i]["ok"], false);
    EXPECT_TRUE(lines[i]["error"].get<std::string>().starts_with("malformed line")) << lines[i].dump();
  }
  EXPECT_EQ(lines[2], (json{{"id", 30}, {"ok", true}, {"result", nullptr}}));
  EXPECT_EQ(lines[3], (json{{"id", 4}, {"ok", false}, {"error", too_long}}));
  EXPECT_EQ(lines[4], (json{{"id", 50}, {"ok", true}, {"result", nullptr}}));
  EXPECT_EQ(lines[5], (json{{"id", 6}, {"ok", false}, {"error", too_long}}));
  EXPECT_EQ(lines[6], (json{{"id", 7}, {"ok", false}, {"error", too_long}}));
}

}  // namespace
}  // namespace pallacor::app
