// The process's one HTTPS client (libcurl): every outgoing HTTPS request of
// the client goes through it (gateway API, identity provider, WAN lookup,
// updater, diagnostics).
//
// What every request gets, whoever sends it:
//  - https only: any other scheme ("http://" included) fails as a transport
//    error before anything is sent;
//  - a connect limit and a total limit (defaults 5 s and 15 s; the total
//    runs from sending until the body has been read);
//  - redirects are never followed: a 3xx reaches the caller as its status;
//  - a body limit (kDefaultBodyLimitBytes unless the request names another):
//    the transfer ends as soon as the body passes it;
//  - a new TCP connection per request, never reused nor kept idle;
//  - the system CA store with peer and host-name verification, the system
//    proxy settings (the proxy variables of the environment), no client
//    certificate. The CA store is parsed once and shared by all transfers
//    (trust_store.h).
//
// Tests reach a local peer through two constructor options (never read from
// the environment): an extra CA that is trusted besides the system store, and
// connect-to mappings that send "host:443" to a loopback port while the URL,
// the TLS server name and the host check stay as the caller formed them.
//
// The blocking transfer runs on a blocking pool; `send` is abandoned (the
// transfer aborted at its next progress tick) when the awaiting task is
// cancelled.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/trust_store.h"
#include "util/expected.h"

namespace pallacor::http {

// The largest body read unless a request names its own limit.
inline constexpr std::size_t kDefaultBodyLimitBytes = 1024 * 1024;

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

// All values of the headers called `name` (ASCII case ignored), in the order
// the server sent them; a repeated header (WWW-Authenticate) gives every value.
std::vector<std::string> header_values(const std::vector<Header>& headers, std::string_view name);
// The first value of the header called `name`, if any.
std::optional<std::string> first_header(const std::vector<Header>& headers, std::string_view name);

// Status line and headers of an answer, before its body.
struct ResponseHead {
  int status = 0;
  std::vector<Header> headers;
  // The length the answer declares (Content-Length, when no Transfer-Encoding
  // overrides it and the value is a plain decimal number).
  std::optional<std::uint64_t> declared_length() const;
};

// What to do with the body once the head has arrived.
struct BodyPlan {
  enum class Action { read, skip };
  Action action = Action::read;
  // Refuse the body once it would grow past this many bytes; a declared
  // length above it is refused before a byte of the body is read. None: the
  // request's max_body_bytes.
  std::optional<std::size_t> max_bytes;

  // The whole body, up to the request's max_body_bytes.
  static BodyPlan read_all() { return {}; }
  static BodyPlan read_at_most(std::size_t n) { return {Action::read, n}; }
  static BodyPlan skip() { return {Action::skip, std::nullopt}; }
};

// Decides the body plan from the head. Called once, on the blocking thread
// that runs the transfer, for the final (non-1xx) answer only.
using HeadHandler = std::function<BodyPlan(const ResponseHead&)>;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  // Sent as is; absent means no body at all (a POST then carries
  // "Content-Length: 0" and no Content-Type).
  std::optional<std::string> body;
  // Absent: read every body whole, up to max_body_bytes.
  HeadHandler on_head;
  // Called on the transfer's thread with the length of each piece of the
  // body as it is taken in (download progress).
  std::function<void(std::size_t bytes)> on_body_chunk;
  // The body limit of a plan that names none (BodyPlan::read_all).
  std::size_t max_body_bytes = kDefaultBodyLimitBytes;
};

enum class BodyState {
  complete,            // the body was read to its end
  skipped,             // the head handler asked not to read it
  declared_too_large,  // the declared length is above the body limit; nothing read
  too_large,           // more than the body limit arrived; the transfer ended, what was read is dropped
  failed,              // reading broke off (connection lost, total limit): see body_error
};

struct Response {
  int status = 0;
  std::vector<Header> headers;
  std::string body;  // empty unless body_state is complete
  BodyState body_state = BodyState::complete;
  // Why the body was not read: the transport message (failed) or the limit
  // passed (declared_too_large, too_large).
  std::string body_error;

  std::vector<std::string> header_values(std::string_view name) const { return http::header_values(headers, name); }
  std::optional<std::string> first_header(std::string_view name) const { return http::first_header(headers, name); }
};

// Why no answer head arrived.
enum class ErrorKind {
  timeout,    // a connect or total limit ran out
  connect,    // making the connection failed: name lookup, TCP connect, TLS handshake or verification
  send,       // the connection broke while the request was being sent
  cancelled,  // the awaiting task was cancelled
  other,      // anything else (a refused scheme, a malformed URL, a broken answer, ...)
};

struct Error {
  ErrorKind kind = ErrorKind::other;
  std::string message;  // libcurl's description of the failure
};

using Result = Expected<Response, Error>;

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds total_timeout{15000};
  // Resolve and connect over IPv4 only (the WAN-address lookup must learn
  // the address this machine has on the IPv4 internet).
  bool ipv4_only = false;
  // Test only: PEM certificates trusted in addition to the system CA store.
  std::string extra_ca_pem;
  // The trust store cache; none takes the process's (tests pass their own
  // to see the system store read again).
  TrustStoreCache* trust = nullptr;
  // Test only: libcurl connect-to mappings, "host:443:127.0.0.1:PORT". A
  // client with mappings talks to the mapped peer directly, never through a
  // proxy, since a proxy would not reach a loopback address of this machine.
  std::vector<std::string> connect_to;
  // The diagnostics' health probes only, which check reachability and
  // carry no credentials: plain "http" URLs allowed, redirects followed
  // (at most kMaxRedirects, to http or https), and a user agent of their own.
  bool allow_plain_http = false;
  bool follow_redirects = false;
  std::string user_agent;
};

// The redirect limit of a client that follows redirects.
inline constexpr long kMaxRedirects = 10;

class HttpClient {
 public:
  // `blocking_pool` runs the blocking transfers. Throws std::runtime_error
  // when libcurl cannot be initialised or lacks TLS.
  HttpClient(boost::asio::any_io_executor blocking_pool, ClientOptions options = {});

  const ClientOptions& options() const { return options_; }
  // The pool its transfers run on; callers put their own blocking steps of
  // a request (signing its proof) there too.
  const boost::asio::any_io_executor& blocking_pool() const { return blocking_pool_; }

  // Sends the request on the blocking pool and resumes the awaiting task with
  // the answer. Cancelling the awaiting task aborts the transfer.
  boost::asio::awaitable<Result> send(Request request) const;

  // The same transfer on the calling thread; `abort` set to true ends it at
  // its next progress tick with ErrorKind::cancelled.
  Result send_blocking(const Request& request, const std::atomic<bool>* abort = nullptr) const;

 private:
  boost::asio::any_io_executor blocking_pool_;
  ClientOptions options_;
};

}  // namespace pallacor::http
