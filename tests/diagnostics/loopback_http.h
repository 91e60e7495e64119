// Plain-HTTP servers on 127.0.0.1 for the health probes: one that answers
// by path, and one that accepts connections and never answers.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <string>
#include <thread>

namespace pallacor::diagnostics::testing {

// The handlers capture this object and its thread uses server_, so it must stay in place while it
// runs. Destruction stops the server and waits for the thread.
class LoopbackHttp {
 public:
  LoopbackHttp() {
    for (const int status : {200, 204, 304, 404, 503}) {
      server_.Get("/" + std::to_string(status),
                  [status](const httplib::Request&, httplib::Response& res) { res.status = status; });
    }
    // The target is relative, so a client that follows it stays on this server and ends at the 204
    // handler.
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/204", 302); });
    server_.Get("/agent", [this](const httplib::Request& req, httplib::Response& res) {
      agent_ = req.get_header_value("User-Agent");
      res.status = 200;
    });
    // The port is bound before the thread starts, so url() is right as soon as the constructor
    // returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LoopbackHttp() {
    // Stopping makes listen_after_bind return; without it the join would wait forever, and
    // destroying a thread that was not joined ends the program.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Empty until a request to /agent has been answered.
  std::string agent() const { return agent_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::string agent_;
};

// Listens (the kernel completes connections from its backlog) but never
// accepts or answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing the address leaves the port at 0, which asks the kernel to pick a free one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    // Reads back the port the kernel chose, in network byte order, hence the ntohs below.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace pallacor::diagnostics::testing
