// A double of the gateway's REST API for tests and the local demo: HTTPS/1.1
// on 127.0.0.1 with a server certificate from a CA made at run time.
//
// Per endpoint (method and path) a queue of scripted answers; an endpoint
// whose queue is empty answers as a healthy gateway (the default script).
// Every request is logged for assertions; every request that carries an
// Authorization header has its DPoP proof checked (ES256, htm, htu, ath) and
// the verdict logged; the default script refuses a failed proof with a DPoP
// challenge. "/api/cert" issues certificates from the double's CA.
// "/api/devices" lists the devices that described themselves to the default
// script (see DeviceRegistry), and an example device until one has.
// "/api/diag" answers with the identifier the upload was sent with
// ("X-Gateway-Diag"), as the gateway files it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device_registry.h"
#include "testkit/test_ca.h"

namespace httplib {
class SSLServer;
}

namespace pallacor::peers {

// The host name that the double's certificate is issued for.
inline constexpr const char* kGatewayHost = "gateway.test";

struct ScriptedAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // repeats allowed, kept in order
  std::string body;
  std::string content_type = "application/json";
  bool chunked = false;                // chunked transfer coding instead of Content-Length
  std::size_t chunk_size = 4096;       // bytes per chunk when chunked
  std::chrono::milliseconds delay{0};  // wait before answering
  // When valid, the answer waits until it is made ready (the request is
  // logged first), so a test can act while a call is under way.
  std::shared_future<void> hold{};
  bool endless = false;  // chunked, `body` sent again and again until the client leaves
};

struct LoggedRequest {
  std::string method;
  std::string path;    // percent-decoded
  std::string target;  // the request target as sent on the wire (path and query, not decoded)
  std::string query;   // without "?"; empty when none
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string remote_addr;
  int remote_port = 0;
  // Set for requests with an Authorization header: empty when the DPoP proof
  // passed, else why it failed.
  std::optional<std::string> dpop_error;

  std::optional<std::string> header(const std::string& name) const;
};

class GatewayDouble {
 public:
  GatewayDouble();
  ~GatewayDouble();
  GatewayDouble(const GatewayDouble&) = delete;
  GatewayDouble& operator=(const GatewayDouble&) = delete;

  // Listens on 127.0.0.1 (port 0: one the system picks) and serves on a
  // thread of its own until stop().
  void start(int port = 0);
  void stop();
  int port() const { return port_; }

  const std::string& ca_pem() const { return ca_.cert_pem(); }
  // connect-to mappings that send kGatewayHost:443 here.
  std::vector<std::string> connect_to() const;
  // "https://gateway.test" + path.
  static std::string url(const std::string& path);

  void enqueue(const std::string& method, const std::string& path, ScriptedAnswer answer);
  std::vector<LoggedRequest> requests() const;
  std::vector<LoggedRequest> requests_to(const std::string& path) const;
  void clear_log();
  // Number of distinct TCP connections seen so far.
  std::size_t connection_count() const;

  // The default script's answers that tests may want to change.
  void set_profile(std::string ovpn_profile);
  void set_wan_ip(std::string text);

  // The wall clock of the device registry's times (the system's by default).
  void set_clock(std::function<std::chrono::system_clock::time_point()> now);
  // The most devices the registry keeps.
  static constexpr std::size_t kMaxDevices = 16;

  // A refusal the gateway keeps giving, by name (false for an unknown one);
  // queued answers still come first:
  //   expired-session  every /api/ call: 401, the token counts as expired
  //   revoked-device   "/api/cert": 401 "Device revoked"
  //   device-limit     "/api/cert": 403, reason device_limit
  //   not-allowed      "/api/cert": 403, reason device_not_allowed
  //   server-error     every /api/ call: 503
  //   slow             every /api/ call answers after 20 s, past the client's 15 s
  bool use_script(const std::string& name);
  static const std::vector<std::string>& script_names();

 private:
  struct Incoming;
  ScriptedAnswer answer(const Incoming& in);
  ScriptedAnswer default_answer(const Incoming& in);

  testkit::TestCa ca_;
  testkit::IssuedCert server_cert_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::deque<ScriptedAnswer>> queues_;
  std::vector<LoggedRequest> log_;
  std::vector<std::pair<std::string, int>> connections_;
  std::string profile_;
  std::string script_;
  std::string wan_ip_ = "198.51.100.23";
  long next_serial_ = 0x80;
  long next_diag_ = 1;  // the double's own diagnostics identifiers
  std::function<std::chrono::system_clock::time_point()> now_ = [] { return std::chrono::system_clock::now(); };
  DeviceRegistry devices_{kMaxDevices};
};

}  // namespace pallacor::peers
