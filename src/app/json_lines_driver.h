// The JSON-lines driver: the client without a window, driven through its
// standard streams by end-to-end tests and by people at a terminal. Each
// input line is one call, {"cmd": name, "args": object} (an "id" integer is
// optional; the line's number stands in for it; one beyond a signed 64-bit
// number is refused). Each call goes through the same command bridge and
// dispatcher as a call of the window's page, on the event-loop thread, with
// the same managed objects. A line longer than kMaxDriverLineBytes is
// refused whole with "line too long".
// Output, one JSON object per line:
//   {"id": N, "ok": true, "result": <value>}    a resolved call
//   {"id": N, "ok": false, "error": <value>}    a rejected call
//   {"event": name, "payload": <value>}          every event the core emits
//   {"open": url}                                a page the client opens
// The opener hands the URL to whoever drives the client (a browser double in
// tests) instead of a system browser. At the end of the input the driver
// waits for the calls still running, then asks for exit code 0, which goes
// through the ordinary exit clean-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/floor_names.h"
#include "app/headless_app.h"
#include "app_context/app_context.h"
#include "commands/command_call.h"

namespace pallacor::app {

// The longest line the driver runs, counted without its line end ("\n" or
// "\r\n"): a line of exactly this size runs, one byte more is refused. The
// bound keeps a caller that never ends its line from growing the reader's
// buffer without end.
inline constexpr std::size_t kMaxDriverLineBytes = std::size_t{1} << 20;  // 1 MiB

// One input line, checked: nothing when it is not a call object (one whose
// "id" is beyond a signed 64-bit number included).
struct DriverCall {
  std::int64_t id = 0;
  std::string cmd;
  std::string args_json = "{}";
};
std::optional<DriverCall> parse_driver_line(std::string_view line, std::int64_t line_number);

// The answer to a line that is no call, {"id", "ok": false, "error"}: under
// the caller's own integer "id" as written when the line can be read and has
// one, else under the line's number.
std::string refusal_line(std::string_view line, std::int64_t line_number);

// The answer to a line longer than kMaxDriverLineBytes, under the line's
// number (nothing of such a line is read, not even its "id").
std::string too_long_refusal_line(std::int64_t line_number);

// One line of the input as the framing hands it out.
struct DriverLine {
  std::string text;       // without its line end; empty when too long
  bool too_long = false;  // longer than the limit: refused, never run
  bool operator==(const DriverLine&) const = default;
};

// The framing of the input: the bytes of each read in, complete lines out,
// each without its line end ("\n", or "\r\n"). A line is held only up to
// `max_line_bytes` (and a CR that may start its line end); the rest of a
// longer line is dropped as it arrives, and the line comes out marked too
// long in its place, however the reads cut it.
class DriverInputLines {
 public:
  explicit DriverInputLines(std::size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}
  // The lines that `bytes` completes, in order.
  std::vector<DriverLine> add(std::string_view bytes);
  // At the end of the input: the unfinished last line, if any.
  std::optional<DriverLine> finish();

 private:
  DriverLine take_line();
  std::size_t max_line_bytes_;
  std::string buffer_;
  bool too_long_ = false;
};

class JsonLinesShell final : public Shell {
 public:
  // Reads calls from `in_fd` and writes lines to `out_fd` (neither is closed
  // here). `invoke` is the command dispatcher the window uses. With
  // `handle_signals`, SIGINT and SIGTERM are exit requests as in the
  // headless shell.
  JsonLinesShell(const app_context::AppContext& context, commands::InvokeHandler invoke, int in_fd, int out_fd,
                 bool handle_signals);
  ~JsonLinesShell() override;

  std::shared_ptr<AppHandle> handle() override;
  void add_plugin(ShellPlugin plugin) override;
  int run(ShellHooks hooks) override;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<HeadlessShell> inner_;
};

}  // namespace pallacor::app
