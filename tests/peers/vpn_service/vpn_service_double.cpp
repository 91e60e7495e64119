/*
 * Plays a VPN service on a Unix socket that takes one JSON request per line and sends back replies
 * and events. A single io thread accepts, reads and writes. handle_line() combines the healthy
 * behaviour with the CommandScript set for the command, and answer() then plays the events before
 * the reply, the reply and the events after it through the session's outbox. Scripts, records and
 * the tunnel state are shared with test threads under Impl::mu, while sessions belong to the io
 * thread, so the public methods that need them post their work there.
 */
#include "vpn_service_double.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace pallacor::peers {
namespace {

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;

// `minisign -V` of the installer and its ".sig" beside it, the argument
// vector straight to the program (no shell).
bool minisign_verifies(const std::string& public_key_file, const std::string& installer) {
  const std::string sig = installer + ".sig";
  std::vector<std::string> args = {"/usr/bin/minisign", "-V", "-q", "-p", public_key_file, "-m", installer, "-x", sig};
  // argv points into the strings of args, so args must be complete before the pointers are taken
  // and must outlive the spawn. posix_spawn needs the closing null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // A signal can interrupt the wait, which is then simply repeated. Any other failure counts as
  // not verified.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // A tool killed by a signal has no exit code, so it counts as not verified too.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
using nlohmann::json;
using nlohmann::ordered_json;
// Errors come back as a value beside the result instead of as an exception, so a closed socket
// ends a coroutine through a plain check.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Indent -1 keeps the JSON on one line, which the line framing needs. Invalid UTF-8 is replaced,
// where the default handler would throw.
std::string compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

ScriptedEvent state_event(std::string state, json extra, std::chrono::milliseconds delay) {
  json e = {{"event", "state"}, {"state", std::move(state)}};
  for (auto& [k, v] : extra.items()) e[k] = v;
  return {delay, compact(e)};
}

ScriptedEvent log_event(std::string text, std::chrono::milliseconds delay) {
  return {delay, compact(json{{"event", "log"}, {"text", std::move(text)}})};
}

ScriptedEvent web_auth_event(std::string url, std::chrono::milliseconds delay) {
  return {delay, compact(json{{"event", "web-auth"}, {"url", std::move(url)}})};
}

// Carries no line: play() looks at the close flag first and ends there, so events placed after
// this one are not sent.
ScriptedEvent close_event(std::chrono::milliseconds delay) { return {delay, {}, true}; }

std::vector<ScriptedEvent> engine_log_burst(std::size_t lines, std::chrono::milliseconds step) {
  static const char* const kLines[] = {
      "OpenVPN core 3.8 linux x86_64 64-bit PT_PROXY",
      "Frame=512/2112/512 mssfix-ctrl=1250",
      "UNUSED OPTIONS: 4 [nobind] 5 [persist-tun]",
      "EVENT: RESOLVE",
      "Contacting 127.0.0.1:1194 via UDP",
      "EVENT: WAIT",
      "SetTunnelSocket returned 1",
      "Connecting to [vpn.zelvo.test]:1194 (127.0.0.1) via UDPv4",
      "SSL Handshake: peer certificate: CN=vpn.zelvo.test, 256 bit EC, curve prime256v1, signature: "
      "ecdsa-with-SHA256, cipher: TLS_AES_256_GCM_SHA384 TLSv1.3 Kx=any Au=any Enc=AESGCM(256) Mac=AEAD",
      "Session invalidated: KEEPALIVE_TIMEOUT",
      "Client exception in transport_recv: tun_prop_error: tun_builder_route_error: adding route failed",
      "data channel: cipher AES-256-GCM, peer-id: 0",
  };
  constexpr std::size_t kRound = std::size(kLines);
  // With 12 lines in a round and 30 wanted, the offset is 6: the burst starts at index 6 and its
  // last line is (29 + 6) % 12 = 11. For 24 lines the outer remainder turns 12 into 0.
  const std::size_t offset = (kRound - lines % kRound) % kRound;  // so that the last line is the last of a round
  std::vector<ScriptedEvent> burst;
  burst.reserve(lines);
  for (std::size_t i = 0; i < lines; ++i) burst.push_back(log_event(kLines[(i + offset) % kRound], step));
  return burst;
}

// Each delay runs before its own event, so the times add up: with a step of 300 ms "connected"
// goes out about 1200 ms after the reply and "tunnel-ready" about 1500 ms after it.
std::vector<ScriptedEvent> healthy_connect_events(std::chrono::milliseconds step) {
  return {
      state_event("connecting", json::object(), step),
      log_event("SSL Handshake: peer certificate: CN=vpn.zelvo.test, 256 bit EC, curve prime256v1, signature: "
                "ecdsa-with-SHA256, cipher: TLS_AES_256_GCM_SHA384 TLSv1.3 Kx=any Au=any Enc=AESGCM(256) Mac=AEAD",
                step),
      log_event("data channel: cipher AES-256-GCM, peer-id: 0", step),
      state_event("connected", {{"vpnIp", "10.8.0.2"}}, step),
      state_event("tunnel-ready", json::object(), step),
  };
}

struct VpnServiceDouble::Impl {
  // One client connection. It is used on the io thread alone and so needs no lock. Coroutines hold
  // it by shared_ptr, which keeps it valid after serve() has dropped it from the sessions list.
  struct Session : std::enable_shared_from_this<Session> {
    explicit Session(Socket s) : socket(std::move(s)) {}
    Socket socket;
    std::deque<std::string> outbox;
    bool writing = false;
    bool closed = false;
    bool closing = false;  // closes once the outbox is written

    // Queues bytes for the one drain() that may run at a time, since two overlapping async_write
    // calls on a socket could mix their bytes. The writing flag is set before the coroutine is
    // spawned, so a second send() in between only adds to the queue. Once the session is closed or
    // closing, bytes are dropped silently.
    void send(std::string bytes) {
      if (closed || closing) return;
      outbox.push_back(std::move(bytes));
      if (writing) return;
      writing = true;
      asio::co_spawn(socket.get_executor(), drain(shared_from_this()), asio::detached);
    }
    static asio::awaitable<void> drain(std::shared_ptr<Session> self) {
      while (!self->outbox.empty() && !self->closed) {
        // Moved into the coroutine's frame, because the buffer must stay valid until the write has
        // completed.
        std::string next = std::move(self->outbox.front());
        self->outbox.pop_front();
        auto [ec, n] = co_await asio::async_write(self->socket, asio::buffer(next), kTuple);
        (void)n;
        if (ec) self->close();
      }
      self->writing = false;
      if (self->closing) self->close();
    }
    // A service that ends: what it wrote still reaches the client, then the
    // connection closes.
    void close_after_sent() {
      // From here on send() takes nothing more. If a drain() is running, it closes the socket when
      // the outbox is empty; otherwise nothing is left to write and the close happens now.
      closing = true;
      if (!writing) close();
    }
    // Can be called repeatedly. Closing ends the pending read in serve(), which removes the
    // session from the list later, on its own turn. That is why loops over sessions may call this
    // without losing their iterators.
    void close() {
      if (closed) return;
      closed = true;
      boost::system::error_code ignored;
      socket.shutdown(Socket::shutdown_both, ignored);
      socket.close(ignored);
    }
  };

  explicit Impl(std::string path) : socket_path(std::move(path)), acceptor(io) {
    // Must come before bind(), which fails when the path already exists.
    claim_socket_path(socket_path);
    acceptor.open();
    acceptor.bind(asio::local::stream_protocol::endpoint(socket_path));
    acceptor.listen();
    struct stat st {};
    // Remembers which file bind() made, by device and inode, so that the destructor can tell it
    // from a later file at the same path.
    if (::lstat(socket_path.c_str(), &st) == 0) bound = {st.st_dev, st.st_ino};
    // Spawned before the thread starts, since io.run() returns at once when it has no work.
    asio::co_spawn(io, accept_loop(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  ~Impl() {
    std::promise<void> closed;
    // The acceptor and the sessions belong to the io thread, so they are closed there. Capturing
    // the promise by reference works because this destructor joins the thread before the promise
    // goes out of scope.
    asio::post(io, [this, &closed] {
      boost::system::error_code ignored;
      acceptor.close(ignored);
      for (auto& s : sessions) s->close();
      closed.set_value();
    });
    // Once the closes have run, stop whatever still waits on a timer. (The
    // bound covers a loop that already ran out of work and never runs them.)
    closed.get_future().wait_for(std::chrono::seconds(5));
    io.stop();
    thread.join();
    // Only the socket this double made goes: whatever replaced it since
    // belongs to someone else.
    struct stat st {};
    if (bound && ::lstat(socket_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
        std::pair{st.st_dev, st.st_ino} == *bound)
      ::unlink(socket_path.c_str());
  }

  // A stale socket (nobody accepts on it) is removed; a live one, or a file
  // that is no socket, is left alone and the double does not start.
  static void claim_socket_path(const std::string& path) {
    // lstat does not follow links, so a symbolic link counts as something other than a socket and
    // is refused, even if it points to one.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (!S_ISSOCK(st.st_mode)) throw std::runtime_error(path + " exists and is not a socket; not touching it");
    asio::io_context probe_io;
    asio::local::stream_protocol::socket probe(probe_io);
    boost::system::error_code ec;
    // A connection that succeeds proves a live listener, and one that is refused proves there is
    // none. Any other error, such as missing permission, proves neither, so the file stays and the
    // constructor throws.
    probe.connect(asio::local::stream_protocol::endpoint(path), ec);
    if (!ec) throw std::runtime_error(path + " is in use by a running service");
    if (ec != boost::asio::error::connection_refused)
      throw std::runtime_error("cannot check " + path + ": " + ec.message());
    if (::unlink(path.c_str()) != 0) throw std::runtime_error("cannot remove the stale socket " + path);
  }

  std::optional<std::pair<dev_t, ino_t>> bound;  // the socket file this double made

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      // Closing the acceptor in the destructor makes the accept fail, which ends this loop.
      if (ec) co_return;
      auto session = std::make_shared<Session>(std::move(socket));
      sessions.push_back(session);
      {
        std::lock_guard lock(mu);
        ++accepted;
      }
      changed.notify_all();
      asio::co_spawn(io, serve(session), asio::detached);
    }
  }

  asio::awaitable<void> serve(std::shared_ptr<Session> session) {
    std::string buffer;
    for (;;) {
      // n counts up to and including the newline, and the buffer may already hold part of the next
      // request. With {"cmd":"hello"} and its newline followed by {"cm, n is 16: the line gets 15
      // characters and {"cm stays for the next round. A last line without a newline is dropped
      // when the connection ends.
      auto [ec, n] = co_await asio::async_read_until(session->socket, asio::dynamic_buffer(buffer), '\n', kTuple);
      if (ec) break;
      std::string line = buffer.substr(0, n - 1);
      buffer.erase(0, n);
      handle_line(session, std::move(line));
      if (session->closed) break;
    }
    session->close();
    std::erase(sessions, session);
  }

  // The healthy service's answer, then the script's overrides.
  void handle_line(const std::shared_ptr<Session>& session, std::string line) {
    // With exceptions off, malformed text gives a value that is not an object. It is still
    // recorded in lines, but not in commands, and gets no reply.
    json request = json::parse(line, nullptr, false);
    {
      std::lock_guard lock(mu);
      lines.push_back(line);
      if (request.is_object()) commands.push_back(request);
    }
    // Waiters wake when a request has arrived, not when it has been handled. A test that then
    // reads the tunnel state or apply_updates() may still see the values from before this request.
    changed.notify_all();
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) return;
    const std::string cmd = request["cmd"].get<std::string>();

    CommandScript s;
    std::vector<ScriptedEvent> connect_script;
    std::vector<ScriptedEvent> disconnect_script;
    bool stay;
    {
      std::lock_guard lock(mu);
      // Works on a copy, so a script set later leaves this request alone. A script with times at 1
      // is copied, counted down to 0 and erased, and the next request gets the healthy answer
      // again. Without times it stays until replaced.
      if (auto it = scripts.find(cmd); it != scripts.end()) {
        s = it->second;
        if (it->second.times && --*it->second.times <= 0) scripts.erase(it);
      }
      connect_script = connect_events;
      disconnect_script = disconnect_events;
      stay = stay_disconnecting;
    }
    // The request has been recorded by now, but it changes no tunnel state and gets no reply.
    if (s.close_connection) {
      session->close();
      return;
    }

    ordered_json reply;
    // The id is echoed as it came, or null when there is none. ordered_json keeps the members in
    // the order they are added.
    reply["id"] = request.contains("id") ? request["id"] : json(nullptr);
    // Turns the id "17" into the number 17. Text that stoull cannot read, such as "abc", stays a
    // string.
    if (s.numeric_id && reply["id"].is_string()) {
      try {
        reply["id"] = std::stoull(reply["id"].get<std::string>());
      } catch (...) {
      }
    }
    reply["reply"] = cmd;
    bool ok = s.ok.value_or(true);
    std::optional<std::string> error = s.error;
    std::optional<json> data = s.data;
    std::optional<std::string> state = s.state;
    std::optional<std::string> vpn_ip;
    std::vector<ScriptedEvent> after;

    {
      // Fills in what a healthy service would answer wherever the script left a gap. In the
      // connect, disconnect and cleanup-stale branches a refusal leaves the tunnel state as it was
      // and adds no events.
      std::lock_guard lock(mu);
      if (cmd == "hello") {
        // Leases are numbered "lease-1", "lease-2" and so on across all connections. Scripted data
        // or a refusal uses up no number.
        if (ok && !data) data = json{{"lease_id", "lease-" + std::to_string(++leases)}, {"stale_lease_found", false}};
      } else if (cmd == "connect") {
        if (ok) {
          // Set before the reply goes out, so a get-status sent right after the connect already
          // sees "connecting".
          tunnel = "connecting";
          after = connect_script;
          connected_since = std::chrono::steady_clock::now();
        }
      } else if (cmd == "disconnect") {
        if (ok) {
          tunnel = "disconnecting";
          // Without events the tunnel stays "disconnecting" until finish_disconnect(), or another
          // command or event, changes it.
          if (!stay) after = disconnect_script;
        }
      } else if (cmd == "cleanup-stale") {
        if (ok) tunnel = "disconnected";
      } else if (cmd == "get-status") {
        // A scripted state replaces only the reported one; the address below still follows the
        // real tunnel state.
        if (!state) state = tunnel;
        if (tunnel == "connected" || tunnel == "tunnel-ready") vpn_ip = "10.8.0.2";
      } else if (cmd == "get-stats") {
        if (!data) {
          // Traffic like a tunnel in use: 150 KiB/s in and 40 KiB/s out
          // since the connect, so rates and totals move on a dashboard.
          const std::int64_t ms =
              connected_since ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - *connected_since)
                                    .count()
                              : 0;
          // Multiplying before dividing keeps parts of a second. After 2000 ms bytesIn is 4096 +
          // 307200 = 311296 and packetsIn is 40 + 240 = 280. A disconnect does not stop the
          // counters; the next accepted connect starts them again.
          data = json{{"bytesIn", 4096 + 150 * 1024 * ms / 1000},
                      {"bytesOut", 2048 + 40 * 1024 * ms / 1000},
                      {"packetsIn", 40 + 120 * ms / 1000},
                      {"packetsOut", 20 + 60 * ms / 1000},
                      {"lastPacketReceived", 512}};
        }
      } else if (cmd == "get-connection-info") {
        if (!data) {
          data = json{{"defined", true},
                      {"serverHost", "vpn.zelvo.test"},
                      {"serverIp", "127.0.0.1"},
                      {"vpnIp4", "10.8.0.2"},
                      {"gw4", "127.0.0.1"}};
        }
      } else if (cmd == "apply-update") {
        // A script that sets ok, to true or false, skips both the check and the record. One that
        // only holds back the answer still gets both, because the answer is dropped further down.
        if (ok && !s.ok) {
          // A real service runs the installer with full rights: it checks
          // the pair itself with the real tool before accepting it.
          ApplyUpdateRecord record;
          record.installer_path = request.value("installer_path", "");
          record.version = request.value("version", "");
          if (!update_public_key.empty()) {
            // Runs on the io thread with mu held, so other requests and the accessors wait until
            // the tool has ended. A failed check is recorded too, with verified false.
            record.verified = minisign_verifies(update_public_key, record.installer_path);
            if (!record.verified) {
              ok = false;
              error = "installer signature check failed";
            }
          }
          apply_updates.push_back(std::move(record));
        }
      } else if (cmd == "heartbeat" || cmd == "release-lease" || cmd == "set-cert" || cmd == "enable-split-dns") {
      } else if (!s.ok) {
        // A command outside the list above fails unless its script sets ok. A scripted error text
        // takes the place of the default one.
        ok = false;
        if (!error) error = "unknown command: " + cmd;
      }
    }
    // State changes and records made above remain, but none of the scripted events are played.
    if (!s.answer) return;

    reply["ok"] = ok;
    if (error) reply["error"] = *error;
    if (state) reply["state"] = *state;
    if (vpn_ip) reply["vpnIp"] = *vpn_ip;
    if (data) reply["data"] = *data;
    // Raw bytes replace the whole reply and get no newline, so a script that wants a complete line
    // has to bring its own.
    std::string bytes = s.raw_reply ? *s.raw_reply : reply.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    // Runs as a coroutine of its own, so a delayed answer does not hold up reading. Replies can
    // therefore overtake one another, and a client has to match them by id.
    asio::co_spawn(io, answer(session, std::move(bytes), s.delay, std::move(s.before), std::move(after)),
                   asio::detached);
  }

  asio::awaitable<void> answer(std::shared_ptr<Session> session, std::string bytes, std::chrono::milliseconds delay,
                               std::vector<ScriptedEvent> before, std::vector<ScriptedEvent> after) {
    // If the connection ends during the first events, the reply is left out along with everything
    // after it.
    if (!co_await play(session, std::move(before))) co_return;
    if (delay.count() > 0) {
      asio::steady_timer timer(io, delay);
      co_await timer.async_wait(kTuple);
    }
    session->send(std::move(bytes));
    co_await play(session, std::move(after));
  }

  // Sends scripted lines in order; false once the connection is closed.
  asio::awaitable<bool> play(std::shared_ptr<Session> session, std::vector<ScriptedEvent> script) {
    for (auto& e : script) {
      if (e.delay.count() > 0) {
        asio::steady_timer timer(io, e.delay);
        co_await timer.async_wait(kTuple);
      }
      // Checked after the wait, since the client may have gone away during it.
      if (session->closed) co_return false;
      if (e.close) {
        session->close_after_sent();
        co_return false;
      }
      // Reads the state back from the line itself, so events a test wrote by hand move the tunnel
      // too. The state is stored before the line is sent, so a client that reacts to the event
      // with get-status gets the matching answer.
      json parsed = json::parse(e.line, nullptr, false);
      if (parsed.is_object() && parsed.value("event", "") == "state" && parsed.contains("state") &&
          parsed["state"].is_string()) {
        std::lock_guard lock(mu);
        tunnel = parsed["state"].get<std::string>();
      }
      session->send(e.line + "\n");
    }
    co_return !session->closed;
  }

  // Declared before the acceptor and the sessions, whose sockets use it and so have to be
  // destroyed first.
  asio::io_context io;
  std::string socket_path;
  asio::local::stream_protocol::acceptor acceptor;
  std::vector<std::shared_ptr<Session>> sessions;  // io thread only
  std::thread thread;

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<std::string> lines;
  std::vector<json> commands;
  std::map<std::string, CommandScript> scripts;
  std::vector<ScriptedEvent> connect_events = healthy_connect_events();
  std::vector<ScriptedEvent> disconnect_events = {state_event("disconnected")};
  bool stay_disconnecting = false;
  std::string update_public_key;
  std::vector<ApplyUpdateRecord> apply_updates;
  std::string tunnel = "disconnected";
  // When the last accepted "connect" came: the counters grow from then on.
  std::optional<std::chrono::steady_clock::time_point> connected_since;
  std::size_t accepted = 0;
  std::uint64_t leases = 0;
};

VpnServiceDouble::VpnServiceDouble(std::string socket_path) : impl_(std::make_shared<Impl>(std::move(socket_path))) {}

VpnServiceDouble::~VpnServiceDouble() = default;

const std::string& VpnServiceDouble::socket_path() const { return impl_->socket_path; }

void VpnServiceDouble::set_update_public_key(std::string public_key_file) {
  std::lock_guard lock(impl_->mu);
  impl_->update_public_key = std::move(public_key_file);
}

std::vector<ApplyUpdateRecord> VpnServiceDouble::apply_updates() const {
  std::lock_guard lock(impl_->mu);
  return impl_->apply_updates;
}

// Replaces an earlier script for the same command, including what was left of its times.
void VpnServiceDouble::script(const std::string& cmd, CommandScript script) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts[cmd] = std::move(script);
}

// Takes effect with the next connect request; a sequence already playing goes on with its own
// copy.
void VpnServiceDouble::set_connect_events(std::vector<ScriptedEvent> events) {
  std::lock_guard lock(impl_->mu);
  impl_->connect_events = std::move(events);
}

void VpnServiceDouble::set_disconnect_events(std::vector<ScriptedEvent> events) {
  std::lock_guard lock(impl_->mu);
  impl_->disconnect_events = std::move(events);
}

void VpnServiceDouble::set_stay_disconnecting(bool stay) {
  std::lock_guard lock(impl_->mu);
  impl_->stay_disconnecting = stay;
}

void VpnServiceDouble::finish_disconnect() {
  // The handler takes a plain pointer because io is part of Impl and cannot outlive it. A
  // shared_ptr here could make the io thread drop the last reference, and ~Impl would then try to
  // join its own thread.
  asio::post(impl_->io, [impl = impl_.get()] {
    {
      std::lock_guard lock(impl->mu);
      // Makes a repeated call, or one without a pending disconnect, do nothing. Otherwise the
      // event goes to each open session, not just to the one that asked.
      if (impl->tunnel != "disconnecting") return;
      impl->tunnel = "disconnected";
    }
    const std::string line = state_event("disconnected").line + "\n";
    for (auto& s : impl->sessions) s->send(line);
  });
}

// Adds no newline and does not touch the tunnel state, even if the bytes spell a state event. They
// pass through the outbox, so they cannot land inside a line that is being written.
void VpnServiceDouble::send_raw(const std::string& bytes) {
  asio::post(impl_->io, [impl = impl_.get(), bytes] {
    for (auto& s : impl->sessions) s->send(bytes);
  });
}

// Lines already queued still go out first. The acceptor stays open, so clients can connect again.
void VpnServiceDouble::close_connections() {
  asio::post(impl_->io, [impl = impl_.get()] {
    for (auto& s : impl->sessions) s->close_after_sent();
  });
}

std::vector<std::string> VpnServiceDouble::received_lines() const {
  std::lock_guard lock(impl_->mu);
  return impl_->lines;
}

std::vector<json> VpnServiceDouble::received_commands(const std::string& cmd) const {
  std::lock_guard lock(impl_->mu);
  std::vector<json> out;
  for (const auto& c : impl_->commands) {
    // An empty cmd selects all recorded objects. contains() has to come first, because reading a
    // missing key of a const json is undefined.
    if (cmd.empty() || (c.contains("cmd") && c["cmd"] == cmd)) out.push_back(c);
  }
  return out;
}

// Counts from the start of the double, not from this call: after one "connect", waiting for the
// next takes a count of 2. An empty cmd counts raw lines, malformed ones included, while
// received_commands("") returns objects only. At the limit the result says whether the count has
// been reached by then.
bool VpnServiceDouble::wait_for_commands(const std::string& cmd, std::size_t count,
                                         std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, limit, [&] {
    if (cmd.empty()) return impl_->lines.size() >= count;
    std::size_t n = 0;
    for (const auto& c : impl_->commands) n += (c.contains("cmd") && c["cmd"] == cmd) ? 1 : 0;
    return n >= count;
  });
}

std::size_t VpnServiceDouble::connections_accepted() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

// Counts connections accepted so far, including those closed since; open_connections() gives the
// present number.
bool VpnServiceDouble::wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->accepted >= count; });
}

// The list belongs to the io thread, so the size is asked for there and this call blocks for it.
// Calling it on the io thread itself would wait forever. A closed session counts until serve() has
// removed it.
std::size_t VpnServiceDouble::open_connections() const {
  std::promise<std::size_t> p;
  auto f = p.get_future();
  asio::post(impl_->io, [&] { p.set_value(impl_->sessions.size()); });
  return f.get();
}

std::string VpnServiceDouble::tunnel_state() const {
  std::lock_guard lock(impl_->mu);
  return impl_->tunnel;
}

// Keep in step with the branches of apply_named_script(): the stand-alone program checks names
// against this list and ignores that function's result.
const std::vector<std::string>& named_script_names() {
  static const std::vector<std::string> names = {
      "healthy",           "auth-pending",       "web-auth", "reconnecting", "error",
      "drops-tunnel",      "never-settles",      "closes",   "stale-lease",  "refuse-connect",
      "refuse-disconnect", "stay-disconnecting", "slow-info",
      "refuse-update",     "refuse-update-silently", "ignore-update", "log-burst"};
  return names;
}

// Some names build an event sequence and fall through to the end, where it replaces the previous
// one, so the last such name wins. The others change one command or flag and return early, so they
// combine with any sequence. Nothing set earlier is cleared: "healthy" after "refuse-connect"
// still refuses.
bool apply_named_script(VpnServiceDouble& service, const std::string& name, const NamedScriptOptions& options) {
  const auto step = options.step;
  auto events = healthy_connect_events(step);
  if (name == "healthy") {
  } else if (name == "auth-pending") {
    events = {state_event("connecting", json::object(), step),
              state_event("auth_pending", {{"info", "timeout 120"}}, step), web_auth_event(options.web_auth_url, step),
              state_event("connected", {{"vpnIp", "10.8.0.2"}}, step),
              state_event("tunnel-ready", json::object(), step)};
  } else if (name == "web-auth") {
    events.push_back(web_auth_event(options.web_auth_url, step));
  } else if (name == "reconnecting") {
    events.push_back(state_event("reconnecting", json::object(), step));
    events.push_back(state_event("reconnecting", json::object(), step));
    events.push_back(state_event("tunnel-ready", json::object(), step));
  } else if (name == "error") {
    events = {state_event("connecting", json::object(), step),
              state_event("error", {{"name", "AUTH_FAILED"}, {"info", "bad credentials"}, {"fatal", true}}, step)};
  } else if (name == "drops-tunnel") {
    events.push_back(state_event("disconnected", json::object(), step));
  } else if (name == "never-settles") {
    events = {state_event("connecting", json::object(), step)};
  } else if (name == "closes") {
    events.push_back(close_event(step));
  } else if (name == "stale-lease") {
    service.script("hello",
                   CommandScript().with_data({{"lease_id", "lease-stale"}, {"stale_lease_found", true}}).only(1));
    return true;
  } else if (name == "refuse-connect") {
    service.script("connect", CommandScript().refuse("session_not_active"));
    return true;
  } else if (name == "refuse-disconnect") {
    service.script("disconnect", CommandScript().refuse("busy"));
    return true;
  } else if (name == "stay-disconnecting") {
    service.set_stay_disconnecting(true);
    return true;
  } else if (name == "refuse-update") {
    service.script("apply-update", CommandScript().refuse("installer rejected"));
    return true;
  } else if (name == "refuse-update-silently") {
    service.script("apply-update", CommandScript().refuse());
    return true;
  } else if (name == "ignore-update") {
    service.script("apply-update", CommandScript().no_answer());
    return true;
  } else if (name == "log-burst") {
    // A chatty engine: the lines of a real connect, many times over, in one
    // go while the client waits for the "connect" reply and right after
    // "connected".
    const auto burst = [] { return engine_log_burst(kLogBurstLines); };
    // One burst comes before the connect reply and a second, inserted below, right after
    // "connected".
    service.script("connect", CommandScript().preceded_by(burst()));
    // Finds its event by the compact text that state_event() writes. The healthy sequence contains
    // it, so stepping past the match is valid.
    auto connected = std::find_if(events.begin(), events.end(), [](const ScriptedEvent& e) {
      return e.line.find(R"("state":"connected")") != std::string::npos;
    });
    // Kept in a variable because both iterators of the insert must come from the same vector.
    auto lines = burst();
    events.insert(std::next(connected), lines.begin(), lines.end());
  } else if (name == "slow-info") {
    service.script("get-connection-info", CommandScript().after(std::chrono::seconds(3)));
    return true;
  } else {
    return false;
  }
  service.set_connect_events(std::move(events));
  // Gives the disconnect the same pace as the connect, and undoes disconnect events set before.
  service.set_disconnect_events({state_event("disconnected", json::object(), step)});
  return true;
}

}  // namespace pallacor::peers
