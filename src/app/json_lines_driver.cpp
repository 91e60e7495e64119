#include "app/json_lines_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "app_context/command_bridge.h"
#include "lib/log.h"
#include "lib/log_console.h"
#include "util/json_reader.h"

namespace pallacor::app {

namespace {

using nlohmann::json;

std::string json_text(std::string_view s) {
  return json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// A payload is one line of the output only when it holds no line break; the
// core writes compact JSON, so this re-writes nothing in practice.
std::string one_line(std::string payload) {
  if (payload.empty()) return "null";
  if (payload.find_first_of("\r\n") == std::string::npos) return payload;
  auto parsed = json::parse(payload, nullptr, false);
  return parsed.is_discarded() ? json_text(payload) : parsed.dump(-1, ' ', false, json::error_handler_t::replace);
}

// There is no window: the page's window operations do nothing.
class NoWindow final : public app_context::HostOperations {
 public:
  void close_window() override {}
  void minimize_window() override {}
  void start_dragging() override {}
  void toggle_maximize() override {}
};

constexpr std::string_view kMalformedLine = R"(malformed line: expected {"cmd": name, "args": object})";
constexpr std::string_view kLineTooLong = "line too long";

// A line the driver refuses, under `id` as written in the answer.
std::string rejection_line(std::string_view id, std::string_view error) {
  return "{\"id\":" + std::string(id) + ",\"ok\":false,\"error\":" + json_text(error) + "}";
}

// Answers carry ids as signed 64-bit numbers: a larger one is refused
// rather than answered under another id.
bool id_too_large(const json& id) {
  return id.is_number_unsigned() && id.get<std::uint64_t>() > std::uint64_t(INT64_MAX);
}

}  // namespace

std::optional<DriverCall> parse_driver_line(std::string_view line, std::int64_t line_number) {
  const auto read = util::read_json_value(line);
  if (!read || !read->is_object()) return std::nullopt;
  const json& msg = *read;
  DriverCall call;
  call.id = line_number;
  if (const auto id = msg.find("id"); id != msg.end() && !id->is_null()) {
    if (!id->is_number_integer() || id_too_large(*id)) return std::nullopt;
    call.id = id->get<std::int64_t>();
  }
  const auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) return std::nullopt;
  call.cmd = cmd->get<std::string>();
  if (const auto args = msg.find("args"); args != msg.end() && !args->is_null()) {
    if (!args->is_object()) return std::nullopt;
    call.args_json = args->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return call;
}

std::string refusal_line(std::string_view line, std::int64_t line_number) {
  std::string id = std::to_string(line_number);
  std::string error(kMalformedLine);
  if (const auto read = util::read_json_value(line); read && read->is_object()) {
    if (const auto given = read->find("id"); given != read->end() && given->is_number_integer()) {
      id = given->dump();  // as the caller wrote it, also beyond 64 bits signed
      if (id_too_large(*given)) error = "malformed line: \"id\" is beyond 9223372036854775807";
    }
  }
  return rejection_line(id, error);
}

std::string too_long_refusal_line(std::int64_t line_number) {
  return rejection_line(std::to_string(line_number), kLineTooLong);
}

std::vector<DriverLine> DriverInputLines::add(std::string_view bytes) {
  std::vector<DriverLine> lines;
  while (!bytes.empty()) {
    const auto nl = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, nl);
    // Room for the limit and a CR that may turn out to start a CRLF: the
    // buffer never holds more, whatever the size of the reads.
    if (!too_long_ && buffer_.size() + piece.size() > max_line_bytes_ + 1) {
      buffer_.clear();
      too_long_ = true;
    }
    if (!too_long_) buffer_.append(piece);
    if (nl == std::string_view::npos) break;
    lines.push_back(take_line());
    bytes.remove_prefix(nl + 1);
  }
  return lines;
}

std::optional<DriverLine> DriverInputLines::finish() {
  // The input may end inside an over-long line: it is refused all the same.
  if (buffer_.empty() && !too_long_) return std::nullopt;
  return take_line();
}

DriverLine DriverInputLines::take_line() {
  DriverLine line{std::exchange(buffer_, {}), std::exchange(too_long_, false)};
  if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
  if (line.text.size() > max_line_bytes_) line.too_long = true;
  if (line.too_long) line.text.clear();
  return line;
}

struct JsonLinesShell::State {
  int in_fd = -1;
  int out_fd = -1;
  int stop_pipe[2] = {-1, -1};
  std::mutex write_mu;  // replies come from runtime threads, events from anywhere
  std::weak_ptr<AppHandle> app;
  NoWindow no_window;
  std::unique_ptr<app_context::CommandBridge> bridge;
  std::int64_t line_number = 0;  // reader thread only
  // Event-loop thread only.
  bool input_ended = false;
  bool exit_asked = false;
  std::atomic<int> running{0};  // calls handed over and not yet answered

  void write_line(const std::string& line) {
    std::lock_guard lock(write_mu);
    std::string out = line + "\n";
    std::size_t done = 0;
    while (done < out.size()) {
      const auto n = ::write(out_fd, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the reader went away; the calls still finish
      done += static_cast<std::size_t>(n);
    }
  }

  void on_reply(std::int64_t id, bool ok, std::string payload) {
    write_line("{\"id\":" + std::to_string(id) + ",\"ok\":" + (ok ? "true" : "false") + "," +
               (ok ? "\"result\":" : "\"error\":") + one_line(std::move(payload)) + "}");
    if (running.fetch_sub(1) == 1) {
      if (auto a = app.lock()) a->post([self = this] { self->exit_when_done(); });
    }
  }

  // Event-loop thread.
  void on_line(const DriverLine& line, std::int64_t number) {
    if (line.too_long) {
      write_line(too_long_refusal_line(number));
      return;
    }
    const auto call = parse_driver_line(line.text, number);
    if (!call) {
      write_line(refusal_line(line.text, number));
      return;
    }
    running.fetch_add(1);
    const std::string message = "{\"id\":" + std::to_string(call->id) + ",\"cmd\":" + json_text(call->cmd) +
                                ",\"args\":" + call->args_json + "}";
    // The window's own page origin and label: the call is checked and
    // dispatched exactly as a call of the embedded page.
    bridge->on_message(message, app_context::kPageOrigin, lib::kMainWindowLabel);
  }

  // Event-loop thread.
  void exit_when_done() {
    if (!input_ended || exit_asked || running.load() != 0) return;
    exit_asked = true;
    if (auto a = app.lock()) a->request_exit(0);
  }

  // The reader thread: input lines to the event loop until the input ends
  // or the shell stops.
  void read_input() {
    DriverInputLines input(kMaxDriverLineBytes);
    char chunk[4096];
    while (true) {
      pollfd fds[2] = {{in_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) return;  // stopping: no more lines are handed over
      const auto n = ::read(in_fd, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      for (auto& line : input.add(std::string_view(chunk, static_cast<std::size_t>(n)))) hand_over(std::move(line));
    }
    if (auto last = input.finish()) hand_over(std::move(*last));
    if (auto a = app.lock()) {
      a->post([self = this] {
        self->input_ended = true;
        self->exit_when_done();
      });
    }
  }

  void hand_over(DriverLine line) {
    const auto number = ++line_number;
    // Blank lines are no calls.
    if (!line.too_long && line.text.find_first_not_of(" \t") == std::string::npos) return;
    if (auto a = app.lock()) a->post([self = this, l = std::move(line), number] { self->on_line(l, number); });
  }
};

JsonLinesShell::JsonLinesShell(const app_context::AppContext& context, commands::InvokeHandler invoke, int in_fd,
                               int out_fd, bool handle_signals)
    : state_(std::make_shared<State>()) {
  state_->in_fd = in_fd;
  state_->out_fd = out_fd;
  // Standard output carries the lines; log lines go to standard error.
  log::console_to_stderr();
  HeadlessOutlets outlets;
  // Answers and events may come from runtime tasks at any time; they hold the
  // state weakly, so one arriving after the shell is gone is dropped.
  std::weak_ptr<State> weak = state_;
  auto s = [weak] { return weak.lock(); };
  outlets.on_event = [s](std::string_view event, const std::string& payload) {
    if (auto st = s()) st->write_line("{\"event\":" + json_text(event) + ",\"payload\":" + one_line(payload) + "}");
  };
  outlets.open_url = [s](std::string_view url) -> Expected<void> {
    if (auto st = s()) st->write_line("{\"open\":" + json_text(url) + "}");
    return {};
  };
  inner_ = std::make_unique<HeadlessShell>(context.identifier, handle_signals, std::move(outlets));
  state_->app = inner_->handle();
  state_->bridge = std::make_unique<app_context::CommandBridge>(context, std::move(invoke), state_->no_window,
                                                                [s](std::int64_t id, bool ok, std::string payload) {
                                                                  if (auto st = s())
                                                                    st->on_reply(id, ok, std::move(payload));
                                                                });
}

JsonLinesShell::~JsonLinesShell() = default;

std::shared_ptr<AppHandle> JsonLinesShell::handle() { return inner_->handle(); }

void JsonLinesShell::add_plugin(ShellPlugin plugin) { inner_->add_plugin(plugin); }

int JsonLinesShell::run(ShellHooks hooks) {
  if (::pipe2(state_->stop_pipe, O_CLOEXEC) != 0) {
    log::target(log::kRoot)->error("[app] JSON-lines driver: pipe failed");
    return 1;
  }
  std::thread reader([s = state_] { s->read_input(); });
  const int code = inner_->run(std::move(hooks));
  const char byte = 0;
  if (::write(state_->stop_pipe[1], &byte, 1) == 1) {
    reader.join();
  } else {
    reader.detach();  // cannot be woken: it ends with the process
  }
  return code;
}

}  // namespace pallacor::app
