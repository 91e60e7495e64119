/*
 * Runs the provider as a child process whose certificate, key and log sit in the object's
 * temporary folder. The constructor writes the certificate files, spawns node with pipes on its
 * standard input and output, and blocks until wait_for_ready has read the port that base_url and
 * issuer build on. The input pipe's write end stays open for the object's lifetime; the destructor
 * terminates and reaps the child before closing it.
 */
#include "oidc_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace pallacor::peers {

namespace {

constexpr std::chrono::seconds kStartLimit{20};

// Reads stdout until the ready line; returns the port.
int wait_for_ready(int fd, pid_t pid) {
  // Output can arrive in pieces, so the whole text so far is searched after each read:
  // "ready":true,"port":43127 gives 43127. On failure it ends up in the error message.
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waits at most 100 ms at a time, so the deadline and the child's exit are noticed even when
    // nothing is printed.
    if (poll(&p, 1, 100) > 0) {
      char buf[512];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
      std::smatch m;
      if (std::regex_search(seen, m, std::regex(R"re("ready":true,"port":(\d+))re"))) return std::stoi(m[1]);
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) break;
  }
  throw std::runtime_error("the OpenID provider did not start (is node there and `npm ci` done in " +
                           std::string(PALLACOR_OIDC_PEER_DIR) + "?) output: " + seen);
}

}  // namespace

OidcPeer::OidcPeer(OidcPeerOptions options) : options_(std::move(options)) {
  const auto cert = ca_.issue_server({}, {"127.0.0.1"});
  const auto cert_path = dir_.write("server.pem", cert.cert_pem);
  const auto key_path = dir_.write("server.key", cert.key_pem);
  const std::string log_path = (dir_.path() / "provider.log").string();

  int in[2], out[2];
  // Close-on-exec leaves the child only the copies dup2 puts on 0 and 1. If it inherited in[1], it
  // would hold its own input open and never see it end.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> args = {
      "node",
      std::string(PALLACOR_OIDC_PEER_DIR) + "/provider.mjs",
      "--cert=" + cert_path.string(),
      "--key=" + key_path.string(),
      "--realm=" + options_.realm,
      "--client-id=" + options_.client_id,
      "--access-alg=" + options_.access_alg,
      "--access-ttl=" + std::to_string(options_.access_ttl_s),
  };
  std::vector<char*> argv;
  // These pointers reach into args, which must stay unchanged until the spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  stdin_fd_ = in[1];
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error(std::string("cannot start node: ") + std::strerror(rc));
  }
  try {
    port_ = wait_for_ready(out[0], pid_);
  } catch (...) {
    close(out[0]);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(stdin_fd_);
    throw;
  }
  close(out[0]);
}

OidcPeer::~OidcPeer() {
  // Signalling pid -1 would hit every process this user may signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (stdin_fd_ >= 0) close(stdin_fd_);
}

std::string OidcPeer::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
std::string OidcPeer::issuer() const { return base_url() + "/realms/" + options_.realm; }

}  // namespace pallacor::peers
