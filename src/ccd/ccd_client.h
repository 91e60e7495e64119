// The gateway REST client: the CCD endpoint, the optional VPN profile
// endpoint (whose origin carries every other "/api/..." call) and the one
// HTTPS client of all gateway calls. Created once at start-up and read-only
// afterwards; calls run concurrently, each on a connection of its own.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ccd/wire_records.h"
#include "dpop/dpop_proof.h"
#include "http/http_client.h"
#include "util/expected.h"

namespace pallacor::ccd {

// The two header values of an authorized gateway call: "Authorization" and
// a DPoP proof for the method and URL, bound to the token.
using AuthHeaders = dpop::AuthHeaders;

// Makes the header values for (method, URL, access token, scheme); fails with
// "auth.dpop_proof_failed: ..." when the proof cannot be signed. Called on
// the blocking pool, so it may block (a TPM signature) and must be safe to
// call from several pool threads at once.
using AuthHeaderSource = std::function<Expected<AuthHeaders>(std::string_view method, std::string_view url,
                                                             std::string_view access_token, std::string_view scheme)>;

// The production source: the device key's DPoP signer.
AuthHeaderSource device_key_auth_headers();

// Settings of the gateway client's HTTP client.
inline constexpr std::chrono::milliseconds kConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kTotalTimeout{15000};

class CcdClient {
 public:
  // Builds the HTTP client with the gateway settings; `test_options` adds a
  // test CA and connect-to mappings (their time limits are used as given).
  // Throws std::runtime_error when the HTTP client cannot be built.
  CcdClient(std::string ccd_endpoint, std::optional<std::string> config_endpoint,
            boost::asio::any_io_executor blocking_pool, AuthHeaderSource auth_headers = device_key_auth_headers(),
            std::optional<http::ClientOptions> test_options = std::nullopt);

  // Start-up's constructor: a client that cannot be built stops the process
  // with "HTTP client (TLS backend) must initialise".
  static std::shared_ptr<CcdClient> create(std::string ccd_endpoint, std::optional<std::string> config_endpoint,
                                           boost::asio::any_io_executor blocking_pool);

  const std::string& ccd_endpoint() const { return ccd_endpoint_; }
  const std::optional<std::string>& config_endpoint() const { return config_endpoint_; }
  const http::HttpClient& http() const { return http_; }

  // The URL of an "/api/..." path on the profile endpoint's origin.
  Expected<std::string> endpoint_url(std::string_view path) const;
  // "/api/rdp", or the download URL of one workplace file.
  Expected<std::string> rdp_url(const std::optional<std::pair<std::string, std::string>>& target) const;

  // What an authorized call gets back before it reads the status.
  struct SendFailure {
    bool transport = false;  // false: the auth headers failed, `text` is the error text as is
    http::ErrorKind kind = http::ErrorKind::other;
    std::string text;
  };
  // Sends `request` with "Authorization" and "DPoP" set first (further
  // headers of the request follow them).
  boost::asio::awaitable<Expected<http::Response, SendFailure>> send_authorized(http::Request request,
                                                                                std::string_view access_token,
                                                                                std::string_view scheme) const;

 private:
  std::string ccd_endpoint_;
  std::optional<std::string> config_endpoint_;
  http::HttpClient http_;
  AuthHeaderSource auth_headers_;
};

// A head handler that reads the body only for the listed statuses (2xx
// always), so a refusal is decided before its body is looked at.
http::HeadHandler read_body_for(std::vector<int> statuses);

// The error text of a send that brought no answer: a header failure as it
// is, a transport failure as the endpoint's "unreachable" code with the HTTP
// client's message as detail.
std::string send_failure_text(const CcdClient::SendFailure& failure, std::string_view unreachable_code);

// The answer's body when it was read to its end, else why not (the HTTP
// client's message for a transfer that broke off).
Expected<std::string_view> whole_body(const http::Response& answer);

// An answer's whole body read as the gateway record T; a body that could not
// be read gives the HTTP client's message, an unreadable record the reader's.
template <class T>
Expected<T> read_answer(const http::Response& answer) {
  auto body = whole_body(answer);
  if (!body) return unexpected(std::move(body).error());
  return read_record<T>(*body);
}

}  // namespace pallacor::ccd
