// The pipe client's cost over the socket it runs on: one request round trip
// through VpnIpcClient (id, writer queue, reader task, pairing) against the
// same exchange done with bare blocking socket calls, timed side by side in
// one run; and how many service lines the reader frames and routes per
// second against plain JSON parsing of the same lines.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/service_pipe/linux/unix_socket_pipe.h"
#include "runtime/runtime.h"
#include "util/json.h"
#include "vpn_ipc/incoming_line.h"
#include "vpn_ipc/line_framer.h"
#include "vpn_ipc/vpn_ipc_client.h"

namespace {

using namespace pallacor;
using Clock = std::chrono::steady_clock;

// The buffer keeps bytes read past the newline for the next call, so each descriptor needs its own
// buffer, passed again every time. Returns false on end of stream or a read error; an unfinished
// line then stays in the buffer.
bool read_line(int fd, std::string& buffer, std::string& line) {
  for (;;) {
    if (auto nl = buffer.find('\n'); nl != std::string::npos) {
      line = buffer.substr(0, nl);
      // Takes the newline away too: "a\nb" yields the line "a" and leaves "b".
      buffer.erase(0, nl + 1);
      return true;
    }
    char chunk[8192];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE; on an error the remaining bytes are dropped and the caller is
// not told.
void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// A minimal service on a Unix socket: answers every line with a get-status
// reply carrying the request's id, found by a plain text scan so that the
// service's own cost stays small and equal for both clients.
class EchoService {
 public:
  EchoService() {
    path_ =
        (std::filesystem::temp_directory_path() / ("vpn_ipc_bench_" + std::to_string(::getpid()) + ".sock")).string();
    ::unlink(path_.c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 8);
    // Started last, because the thread uses listener_ at once. A client may connect as soon as the
    // constructor returns: the listen backlog holds it until accept runs.
    thread_ = std::thread([this] { accept_loop(); });
  }
  // Shutting the sessions down makes their blocked reads return, and shutting the listener down
  // ends accept; only then can the join finish, since the accept thread joins the session threads
  // itself. The lock is released before the join, because accept_loop takes it too.
  ~EchoService() {
    {
      std::lock_guard lock(mu_);
      for (int fd : session_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

  // Opens a second, plain connection to the same service; the caller closes the descriptor.
  int connect_bare() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return fd;
  }

 private:
  // Runs one blocking thread per connection until accept fails. The session descriptors are closed
  // only after their threads have ended, so a session never reads from a number that has been
  // given to another file.
  void accept_loop() {
    std::vector<std::thread> sessions;
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) break;
      {
        std::lock_guard lock(mu_);
        session_fds_.push_back(fd);
      }
      sessions.emplace_back([fd] {
        std::string buffer, line;
        while (read_line(fd, buffer, line)) {
          std::string id = "0";
          if (auto at = line.find("\"id\":\""); at != std::string::npos) {
            // Skips the six characters of "id":" to the id's first character. In
            // {"cmd":"get-status","id":"7"} the match is at 20, start is 26 and the closing quote
            // is at 27, which gives "7". A line without a text id is answered with "0".
            const auto start = at + 6;
            id = line.substr(start, line.find('"', start) - start);
          }
          write_all(fd, "{\"id\":\"" + id + "\",\"reply\":\"get-status\",\"ok\":true,\"state\":\"connected\"}\n");
        }
      });
    }
    for (auto& t : sessions) t.join();
    for (int fd : session_fds_) ::close(fd);
  }

  std::string path_;
  int listener_ = -1;
  // Guards session_fds_ between the accept thread and the destructor.
  std::mutex mu_;
  std::vector<int> session_fds_;
  std::thread thread_;
};

void BM_RequestRoundTripVsBareSocket(benchmark::State& state) {
  EchoService service;
  runtime::Runtime rt;
  rt.start();
  vpn_ipc::VpnIpcOptions options;
  // The service lives in this process, so the uid handed over is our own.
  options.connector = std::make_shared<platform::service_pipe::UnixSocketPipeConnector>(service.path(), ::getuid());
  vpn_ipc::VpnIpcClient client(rt.executor(), options);
  if (!rt.block_on(client.connect_service_pipe())) {
    state.SkipWithError("connect failed");
    return;
  }
  const int bare = service.connect_bare();
  std::string bare_buffer, bare_line;
  std::uint64_t bare_id = 0;

  Clock::duration client_time{}, bare_time{};
  // The closure is a temporary that its coroutine refers to; it lasts until block_on returns, at
  // the end of this statement.
  rt.block_on([&]() -> runtime::asio::awaitable<void> {
    for (auto _ : state) {
      const auto t0 = Clock::now();
      auto reply = co_await client.send_request("get-status");
      // Ends the client's half and starts the bare one, so building and serialising the bare
      // request counts towards bare_time.
      const auto t1 = Clock::now();
      benchmark::DoNotOptimize(reply);
      // The same line a client would write, built the same way.
      util::JsonValue request{{"cmd", "get-status"}, {"id", std::to_string(++bare_id)}};
      write_all(bare, util::to_text(request) + "\n");
      read_line(bare, bare_buffer, bare_line);
      const auto t2 = Clock::now();
      benchmark::DoNotOptimize(bare_line);
      client_time += t1 - t0;
      bare_time += t2 - t1;
    }
  }());
  ::close(bare);
  // The benchmark's own time covers both halves, so the counters give the mean of each: 30 us
  // against 20 us would give a ratio of 1.5.
  const double n = static_cast<double>(state.iterations());
  const double client_us = std::chrono::duration<double, std::micro>(client_time).count() / n;
  const double bare_us = std::chrono::duration<double, std::micro>(bare_time).count() / n;
  state.counters["client_us"] = client_us;
  state.counters["bare_us"] = bare_us;
  state.counters["ratio_vs_bare"] = client_us / bare_us;
  rt.stop();
  rt.join();
}
// Wall time, because much of the work happens on other threads.
BENCHMARK(BM_RequestRoundTripVsBareSocket)->UseRealTime()->MinTime(1.0);

// Built once and shared by both parsing benchmarks: 1000 lines, replies and log events in turn,
// each ended by a newline.
const std::string& service_lines() {
  static const std::string text = [] {
    std::string t;
    for (int i = 0; i < 500; ++i) {
      t +=
          R"({"id":")" + std::to_string(i) +
          R"(","reply":"get-stats","ok":true,"data":{"bytesIn":123456,"bytesOut":65432,"packetsIn":900,"packetsOut":450,"lastPacketReceived":12}})"
          "\n";
      t += R"({"event":"log","text":"data channel: cipher AES-256-GCM, peer-id: 0"})"
           "\n";
    }
    return t;
  }();
  return text;
}

void BM_Baseline_ParseLines(benchmark::State& state) {
  const std::string& text = service_lines();
  std::size_t lines = 0;
  for (auto _ : state) {
    std::size_t start = 0;
    while (start < text.size()) {
      // Always finds a newline, as the text ends with one.
      const auto nl = text.find('\n', start);
      benchmark::DoNotOptimize(nlohmann::json::parse(text.begin() + static_cast<std::ptrdiff_t>(start),
                                                     text.begin() + static_cast<std::ptrdiff_t>(nl)));
      start = nl + 1;
      ++lines;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(lines));
}
BENCHMARK(BM_Baseline_ParseLines);

void BM_ReaderLines(benchmark::State& state) {
  const std::string& text = service_lines();
  std::size_t lines = 0;
  for (auto _ : state) {
    vpn_ipc::LineFramer framer;
    // Feeds the text in pieces of the reader's chunk size, so a line may be split between two
    // appends. The framer is drained after each piece, which may complete several lines or none.
    for (std::size_t at = 0; at < text.size(); at += vpn_ipc::kReadChunkBytes) {
      framer.append(std::string_view(text).substr(at, vpn_ipc::kReadChunkBytes));
      while (auto raw = framer.next_line()) {
        benchmark::DoNotOptimize(vpn_ipc::read_incoming_line(*raw));
        ++lines;
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(lines));
}
BENCHMARK(BM_ReaderLines);

}  // namespace
