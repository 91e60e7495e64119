// The demo scenario without a display: starts the demo client in its
// JSON-lines mode, signs in through the OpenID provider peer with the browser
// double, runs preflight, connects, reads the dashboard's commands,
// disconnects, removes this device and signs out, printing each step and its
// result. Exits 0 when every step passed and the client ended with 0.
// SIGINT or SIGTERM ends it at once and without a word, the client with it.
//
//   demo_scenario --client PATH --ca FILE --user NAME --password-file FILE [--client-log FILE]
//                 [--pid-file FILE] [--timing FILE] [--hold-connected SECONDS] [[--times N] --soak STEPS]...
//
// With --timing it also writes the connect's split (see bench/demo_connect.sh):
// the wall time from vpn_connect to the VPN flow's "connected", and the CPU
// time the client and the peers spent in it. With --hold-connected it keeps
// the tunnel up that long after the dashboard's commands and prints the
// client's wake-ups per thread over that time (see bench/idle_wakeups.sh).
//
// --soak replaces the steps after the sign-in with the given ones, comma-
// separated, N times over (--times N before it; once without), then the
// sign-out: connect, disconnect, get_stats, web_apps_list, web_app_open,
// rdp_list, rdp_open, rdp_save and drop (wait for the service double to drop
// the tunnel, then disconnect as the interface's reconnect policy does). The
// demo's soak (demo/soak_test.sh) and the reproductions of heap faults run
// through it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser_double.h"

extern char** environ;

namespace {

// Objects keep the order in which the client wrote their members.
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The client to end with the scenario when a signal stops it; 0 while
// none runs.
std::atomic<pid_t> g_client_pid{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read in a signal handler");

// Ctrl-C in a terminal sends SIGINT to the whole foreground group, the
// client included, which ends on it: going on would run every later step
// against a client that is gone and print each as failed. So SIGINT and
// SIGTERM end the scenario at once and without a word: the client is told
// to end too (the scenario may have been stopped alone), and the scenario
// then ends by the same signal, so whoever started it sees what stopped it.
// Only async-signal-safe calls here. The handler is set before the client
// starts, whatever SIGINT's disposition was: a background job of a script
// starts with SIGINT ignored, and the client, which sets its own handler,
// ends on it all the same.
extern "C" void on_stop_signal(int signal_number) {
  const pid_t client = g_client_pid.load();
  if (client > 0) ::kill(client, SIGTERM);
  // The handler was reset to the default on entry (SA_RESETHAND): the
  // signal raised again ends the process once the handler returns.
  ::raise(signal_number);
}

void stop_on_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

// Writes to a pipe whose reader may have ended. A client that is gone
// fails the call ("client input closed") instead of ending the scenario by
// SIGPIPE, which would read as nobody reading the scenario's own output:
// the signal is held back for this write, and one the write raised is
// taken before it is let through.
bool write_without_sigpipe(int fd, std::string_view text) {
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  const auto n = ::write(fd, text.data(), text.size());
  if (n < 0 && errno == EPIPE) {
    const timespec no_wait{};
    ::sigtimedwait(&pipe_signal, nullptr, &no_wait);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return n == static_cast<ssize_t>(text.size());
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The client process and its two pipes.
class Client {
 public:
  Client(const std::string& path, const std::string& log_path) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&fa, from_child[1], 1);
    if (!log_path.empty())
      posix_spawn_file_actions_addopen(&fa, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv = {const_cast<char*>(path.c_str()), const_cast<char*>("--json-lines"), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start " + path);
    }
    posix_spawn_file_actions_destroy(&fa);
    g_client_pid.store(pid_);
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    reader_ = std::thread([this] { read_lines(); });
  }
  ~Client() {
    close_input();
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      wait_exit(10s);
    }
    if (reader_.joinable()) reader_.join();
    ::close(out_);
  }

  pid_t pid() const { return pid_; }

  // Sends one call and waits for its answer.
  json call(const std::string& cmd, const json& args, std::chrono::milliseconds limit = 30s) {
    const auto id = ++next_id_;
    const json line = {{"id", id}, {"cmd", cmd}, {"args", args}};
    const std::string text = line.dump() + "\n";
    if (!write_without_sigpipe(in_, text)) return {{"ok", false}, {"error", "client input closed"}};
    json reply;
    if (!wait_for([&](const json& j) { return j.contains("id") && j["id"] == id; }, limit, &reply))
      return {{"ok", false},
              {"error", ended() ? std::string("the client ended before answering")
                                : "no answer within " + std::to_string(limit.count()) + " ms"}};
    return reply;
  }

  // Waits for a line (already seen or still to come) that `match` accepts.
  // Only lines from number `since` on count (see mark()).
  bool wait_for(const std::function<bool(const json&)>& match, std::chrono::milliseconds limit, json* found = nullptr,
                std::size_t since = 0) {
    std::unique_lock lock(mu_);
    const auto deadline = Clock::now() + limit;
    std::size_t seen = since;
    while (true) {
      for (; seen < lines_.size(); ++seen) {
        if (match(lines_[seen])) {
          if (found) *found = lines_[seen];
          return true;
        }
      }
      if (ended_) return false;
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && seen == lines_.size()) return false;
    }
  }

  bool ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }

  // The number of lines read so far.
  std::size_t mark() {
    std::lock_guard lock(mu_);
    return lines_.size();
  }

  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      int status = 0;
      const auto r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        g_client_pid.store(0);  // reaped: its id may be another process's now
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  void read_lines() {
    std::string buffer;
    char chunk[4096];
    while (true) {
      const auto n = ::read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
        auto parsed = json::parse(buffer.substr(0, nl), nullptr, false);
        buffer.erase(0, nl + 1);
        if (parsed.is_discarded()) continue;
        std::lock_guard lock(mu_);
        lines_.push_back(std::move(parsed));
        cv_.notify_all();
      }
    }
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::int64_t next_id_ = 0;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<json> lines_;
  bool ended_ = false;
};

// CPU time (user + system) of a process and its reaped children, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  std::vector<std::string> f;
  while (rest >> field) f.push_back(field);
  // Fields from the state (3rd) on: utime is the 14th, stime the 15th.
  if (f.size() < 13) return 0;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return (std::stod(f[11]) + std::stod(f[12])) / ticks;
}

struct Runner {
  Client& client;
  int step = 0;
  int failed = 0;

  static std::string brief(const json& value) {
    std::string text = value.dump();
    return text.size() > 400 ? text.substr(0, 400) + "..." : text;
  }

  // Prints the step and its answer; true when the call resolved.
  bool report(const std::string& what, const json& reply) {
    ++step;
    const bool ok = reply.value("ok", false);
    std::printf("[%2d] %-16s %s %s\n", step, what.c_str(), ok ? "ok    " : "FAILED",
                brief(ok ? reply.value("result", json()) : reply.value("error", json())).c_str());
    std::fflush(stdout);
    if (!ok) ++failed;
    return ok;
  }

  bool check(const std::string& what, bool ok, const std::string& detail) {
    ++step;
    std::printf("[%2d] %-16s %s %s\n", step, what.c_str(), ok ? "ok    " : "FAILED", detail.c_str());
    std::fflush(stdout);
    if (!ok) ++failed;
    return ok;
  }

  // The flow's state through the events, falling back to a snapshot.
  bool wait_flow(const std::string& flow, const std::vector<std::string>& states, std::size_t since,
                 std::chrono::milliseconds limit, json* payload = nullptr) {
    const auto is_wanted = [&](const json& state) {
      if (!state.is_object() || !state.contains("state")) return false;
      for (const auto& s : states)
        if (state["state"] == s) return true;
      return false;
    };
    const std::string event = "flow:" + flow;
    if (client.wait_for([&](const json& j) { return j.value("event", "") == event && is_wanted(j["payload"]); }, limit,
                        payload, since)) {
      if (payload) *payload = (*payload)["payload"];
      return true;
    }
    auto snap = client.call("flow_snapshot", json::object());
    if (snap.value("ok", false) && is_wanted(snap["result"][flow])) {
      if (payload) *payload = snap["result"][flow];
      return true;
    }
    return false;
  }
};

// Context switches (voluntary and forced) of each thread of `pid`, by
// "name (tid)": every one is a wake-up of that thread.
std::map<std::string, long> thread_switches(pid_t pid) {
  std::map<std::string, long> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream comm(task.path() / "comm"), status(task.path() / "status");
    std::string name, line;
    std::getline(comm, name);
    long switches = 0;
    while (std::getline(status, line)) {
      if (line.find("ctxt_switches:") != std::string::npos) switches += std::stol(line.substr(line.find(':') + 1));
    }
    out[name + " (" + task.path().filename().string() + ")"] = switches;
  }
  return out;
}

// Connects and waits for the VPN flow's "connected" (a step each).
bool connect_and_wait(Client& client, Runner& run) {
  const auto since = client.mark();
  const bool started = run.report("vpn_connect", client.call("vpn_connect", json::object(), 90s));
  json vpn;
  const bool up = started && run.wait_flow("vpn", {"connected", "error"}, since, 70s, &vpn) && vpn["state"] == "connected";
  return run.check("connected", up, Runner::brief(vpn));
}

bool disconnect_and_wait(Client& client, Runner& run) {
  const auto since = client.mark();
  const bool started = run.report("vpn_disconnect", client.call("vpn_disconnect", json::object(), 30s));
  return run.check("disconnected", started && run.wait_flow("vpn", {"disconnected"}, since, 15s),
                   "VPN flow disconnected");
}

// An open that the desktop could not hand over still answers with its
// family's error; the soak asks only that every call is answered.
bool answered(Runner& run, const std::string& what, const json& reply, const std::string& failure_family) {
  const bool ok = reply.value("ok", false);
  const std::string error = ok || !reply["error"].is_string() ? std::string() : reply["error"].get<std::string>();
  return run.check(what, ok || error.starts_with(failure_family),
                   Runner::brief(ok ? reply.value("result", json()) : reply.value("error", json())));
}

// Waits for the service double to drop the tunnel (it plays drops-tunnel),
// then disconnects as the interface's reconnect policy does before it
// connects again. The drop may come before the wait starts: each second the
// flow's snapshot is read too.
bool wait_for_drop(Client& client, Runner& run) {
  json lost;
  bool dropped = false;
  for (int second = 0; second < 30 && !dropped; ++second)
    dropped = run.wait_flow("vpn", {"disconnected", "error"}, client.mark(), 1s, &lost);
  if (!run.check("tunnel dropped", dropped, Runner::brief(lost))) return false;
  return run.report("vpn_disconnect", client.call("vpn_disconnect", json::object(), 30s));
}

// One step of a soak by name; false when it failed (the soak stops there).
bool soak_step(Client& client, Runner& run, const std::string& step) {
  if (step == "connect") return connect_and_wait(client, run);
  if (step == "disconnect") return disconnect_and_wait(client, run);
  if (step == "drop") return wait_for_drop(client, run);
  if (step == "get_stats" || step == "web_apps_list" || step == "rdp_list")
    return run.report(step, client.call(step, json::object()));
  if (step == "web_app_open") {
    const auto apps = client.call("web_apps_list", json::object()).value("result", json::array());
    if (!run.check("web apps listed", apps.is_array() && !apps.empty(), Runner::brief(apps))) return false;
    return answered(run, step, client.call(step, {{"id", apps[0]["id"]}}), "web_apps.open_failed");
  }
  if (step == "rdp_open" || step == "rdp_save") {
    const auto files = client.call("rdp_list", json::object()).value("result", json::object()).value("files", json::array());
    if (!run.check("workplaces listed", !files.empty(), Runner::brief(files))) return false;
    // Without a window there is no save dialog: rdp_save answers "rdp.dialog_failed".
    return answered(run, step, client.call(step, {{"tenant", files[0]["tenant"]}, {"file", files[0]["file"]}}, 60s),
                    step == "rdp_open" ? "rdp.open_failed" : "rdp.dialog_failed");
  }
  return run.check(step, false, "unknown soak step");
}

// The steps, comma-separated, `times` times over.
void soak(Client& client, Runner& run, const std::string& steps, int times) {
  for (int round = 1; round <= times; ++round) {
    std::printf("--- round %d of %d\n", round, times);
    std::istringstream list(steps);
    for (std::string step; std::getline(list, step, ',');)
      if (!step.empty() && !soak_step(client, run, step)) return;
  }
}

// Signs out, ends the client's input and waits for it to end with 0.
int sign_out_and_end(Client& client, Runner& run) {
  {
    const auto since = client.mark();
    const bool started = run.report("logout", client.call("logout", json::object(), 30s));
    run.check("signed out", started && run.wait_flow("auth", {"logged_out"}, since, 15s), "auth flow logged_out");
  }

  client.close_input();
  const auto code = client.wait_exit(20s);
  run.check("client exit", code && *code == 0, code ? "exit code " + std::to_string(*code) : "still running");

  std::printf("%s: %d step(s) failed\n", run.failed == 0 ? "demo passed" : "demo FAILED", run.failed);
  return run.failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string client_path, ca_path, user = "alice", password_file, client_log, timing_path, pid_file;
  int hold_connected_s = 0, soak_times = 1;
  std::vector<std::pair<std::string, int>> soak_steps;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--client")
      client_path = argv[i + 1];
    else if (a == "--ca")
      ca_path = argv[i + 1];
    else if (a == "--user")
      user = argv[i + 1];
    else if (a == "--password-file")
      password_file = argv[i + 1];
    else if (a == "--client-log")
      client_log = argv[i + 1];
    else if (a == "--timing")
      timing_path = argv[i + 1];
    else if (a == "--pid-file")
      pid_file = argv[i + 1];
    else if (a == "--hold-connected")
      hold_connected_s = std::max(0, std::atoi(argv[i + 1]));
    else if (a == "--soak")
      soak_steps.emplace_back(argv[i + 1], soak_times);
    else if (a == "--times")
      soak_times = std::max(1, std::atoi(argv[i + 1]));
  }
  if (client_path.empty() || ca_path.empty()) {
    std::fprintf(stderr,
                 "usage: demo_scenario --client PATH --ca FILE [--user NAME] [--password-file FILE] "
                 "[--client-log FILE] [--pid-file FILE] [--timing FILE] [--hold-connected SECONDS] "
                 "[[--times N] --soak STEPS]...\n");
    return 2;
  }
  const std::string ca = read_file(ca_path);
  std::string password = password_file.empty() ? std::string() : read_file(password_file);
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();

  stop_on_signals();
  Client client(client_path, client_log);
  // Whoever started the demo stops the client by this id if this program is
  // ended first.
  if (!pid_file.empty()) std::ofstream(pid_file) << client.pid() << "\n";
  Runner run{client};

  // Sign-in: the opener hands the authorization URL over; the browser double
  // walks the provider's pages to the client's loopback listener.
  {
    const auto since = client.mark();
    auto reply = client.call("auth_begin_login", json::object());
    run.report("auth_begin_login", reply);
    json opened;
    if (reply.value("ok", false) &&
        client.wait_for([](const json& j) { return j.contains("open"); }, 5s, &opened, since)) {
      pallacor::peers::BrowserDouble browser(ca);
      auto form = browser.open(opened["open"].get<std::string>());
      std::string fields = "login=" + user;
      if (!password.empty()) fields += "&password=" + password;  // generated: letters and digits only
      auto landed = browser.submit(form, fields);
      run.check("browser sign-in", landed.error.empty() && landed.status == 200,
                "provider page " + std::to_string(form.status) + ", landed on the loopback listener with " +
                    std::to_string(landed.status) + (landed.error.empty() ? "" : " (" + landed.error + ")"));
      json auth;
      const bool signed_in =
          run.wait_flow("auth", {"authenticated", "error"}, since, 15s, &auth) && auth["state"] == "authenticated";
      run.check("signed in", signed_in, Runner::brief(auth));
    }
  }

  if (!soak_steps.empty()) {
    for (const auto& [steps, times] : soak_steps) soak(client, run, steps, times);
    return sign_out_and_end(client, run);
  }

  // Preflight.
  {
    const auto since = client.mark();
    const bool started = run.report("preflight_run", client.call("preflight_run", json::object(), 60s));
    json pre;
    const bool done = started && run.wait_flow("preflight", {"ready", "failed"}, since, 30s, &pre);
    int passed = 0, total = 0;
    if (done && pre.contains("checks")) {
      for (const auto& c : pre["checks"]) {
        ++total;
        if (c.value("ok", false)) ++passed;
        std::printf("       check %-12s %s %s\n", c.value("name", "").c_str(), c.value("ok", false) ? "pass" : "FAIL",
                    c.contains("detail") && c["detail"].is_string() ? c["detail"].get<std::string>().c_str() : "");
      }
    }
    run.check("preflight", done && pre["state"] == "ready",
              std::to_string(passed) + " of " + std::to_string(total) + " checks passed");
  }

  // Connect, timed for the benchmark: the client's CPU time against the
  // peers' (the caller passes their pids through the timing file's first line).
  {
    std::vector<pid_t> peers;
    if (!timing_path.empty()) {
      std::istringstream ids(read_file(timing_path));
      for (pid_t p; ids >> p;) peers.push_back(p);
    }
    auto peer_cpu = [&] {
      double sum = 0;
      for (auto p : peers) sum += cpu_seconds(p);
      return sum;
    };
    const double client_cpu0 = cpu_seconds(client.pid()), peers_cpu0 = peer_cpu();
    const auto since = client.mark();
    const auto t0 = Clock::now();
    const bool started = run.report("vpn_connect", client.call("vpn_connect", json::object(), 90s));
    json vpn;
    const bool up =
        started && run.wait_flow("vpn", {"connected", "error"}, since, 70s, &vpn) && vpn["state"] == "connected";
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double client_cpu = cpu_seconds(client.pid()) - client_cpu0, peers_cpu = peer_cpu() - peers_cpu0;
    run.check("connected", up, Runner::brief(vpn));
    if (!timing_path.empty()) {
      std::ofstream(timing_path)
          << json{{"connected", up}, {"wall_s", wall}, {"client_cpu_s", client_cpu}, {"peers_cpu_s", peers_cpu}}.dump()
          << "\n";
    }
  }

  // The dashboard's commands.
  run.report("get_state", client.call("get_state", json::object()));
  run.report("get_stats", client.call("get_stats", json::object()));
  run.report("get_ping", client.call("get_ping", json::object()));
  run.report("vpn_crypto", client.call("vpn_crypto", json::object()));
  auto devices = client.call("devices_list", json::object());
  run.report("devices_list", devices);
  std::string current_slug;
  if (devices.value("ok", false)) {
    for (const auto& d : devices["result"].value("devices", json::array()))
      if (d.value("current", false)) current_slug = d.value("slug", "");
  }

  if (hold_connected_s > 0) {
    const auto before = thread_switches(client.pid());
    std::this_thread::sleep_for(std::chrono::seconds(hold_connected_s));
    const auto after = thread_switches(client.pid());
    std::printf("idle wake-ups per minute, tunnel up, over %d s:\n", hold_connected_s);
    long total = 0;
    for (const auto& [thread, switches] : after) {
      const auto earlier = before.find(thread);
      const long woken = switches - (earlier == before.end() ? 0 : earlier->second);
      total += woken;
      std::printf("  %-24s %8.1f\n", thread.c_str(), woken * 60.0 / hold_connected_s);
    }
    std::printf("  %-24s %8.1f\n", "all threads", total * 60.0 / hold_connected_s);
    std::fflush(stdout);
  }

  disconnect_and_wait(client, run);

  if (current_slug.empty()) {
    run.check("device_remove", false, "no current device in devices_list");
  } else {
    auto removed = client.call("device_remove", {{"slug", current_slug}});
    run.report("device_remove", removed);
    if (removed.value("ok", false)) run.check("current device", removed["result"] == true, "answered true");
  }

  return sign_out_and_end(client, run);
}
