/*
 * Forms the gateway URLs, signs and sends authorized requests, and sorts out what came back.
 * send_authorized first has the headers made on the blocking pool and then sends the request with
 * them; either step can fail, and SendFailure records which one did, so that send_failure_text can
 * word the error. For an answer, read_body_for decides from the status whether the body is read,
 * and whole_body later turns the way that reading ended into text or an error.
 */
#include "ccd/ccd_client.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation around the
// hand-over to the blocking pool as mismatched with its allocation; both come
// from asio's own frame allocator, so this is a compiler false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <stdexcept>

#include "ccd/url_seam.h"
#include "lib/coded_error.h"
#include "lib/fatal_stop.h"
#include "rdp/workplace_names.h"
#include "runtime/spawn_blocking.h"

namespace pallacor::ccd {
namespace asio = boost::asio;

AuthHeaderSource device_key_auth_headers() {
  return [](std::string_view method, std::string_view url, std::string_view access_token, std::string_view scheme) {
    return dpop::request_auth_headers(method, url, access_token, scheme);
  };
}

namespace {

// Given options are taken whole, not merged: the limits of 5 s for connecting and 15 s in total
// are set only when there are none.
http::ClientOptions gateway_options(std::optional<http::ClientOptions> test_options) {
  if (test_options) return *std::move(test_options);
  http::ClientOptions o;
  o.connect_timeout = kConnectTimeout;
  o.total_timeout = kTotalTimeout;
  return o;
}

}  // namespace

// The pool executor moves into http_, and send_authorized gets it back from there through
// http_.blocking_pool().
CcdClient::CcdClient(std::string ccd_endpoint, std::optional<std::string> config_endpoint,
                     asio::any_io_executor blocking_pool, AuthHeaderSource auth_headers,
                     std::optional<http::ClientOptions> test_options)
    : ccd_endpoint_(std::move(ccd_endpoint)),
      config_endpoint_(std::move(config_endpoint)),
      http_(std::move(blocking_pool), gateway_options(std::move(test_options))),
      auth_headers_(std::move(auth_headers)) {}

std::shared_ptr<CcdClient> CcdClient::create(std::string ccd_endpoint, std::optional<std::string> config_endpoint,
                                             asio::any_io_executor blocking_pool) {
  try {
    return std::make_shared<CcdClient>(std::move(ccd_endpoint), std::move(config_endpoint), std::move(blocking_pool));
  } catch (const std::exception&) {
    lib::fatal_stop("HTTP client (TLS backend) must initialise");
  }
}

// Without a profile endpoint there is no origin to build on, so each "/api/..." URL fails here,
// including those of rdp_url.
Expected<std::string> CcdClient::endpoint_url(std::string_view path) const {
  if (!config_endpoint_) return unexpected("No config endpoint configured");
  auto u = url::with_path(*config_endpoint_, path);
  if (!u) return unexpected("invalid config_endpoint URL: " + u.error());
  return u;
}

// The pair is (tenant, file). Without it the base URL, or its error, is returned as is; with valid
// names t and f the result is the origin followed by /api/rdp/t/f. Both names are checked before
// they become part of the URL, and they are appended as separate segments.
Expected<std::string> CcdClient::rdp_url(const std::optional<std::pair<std::string, std::string>>& target) const {
  auto base = endpoint_url("/api/rdp");
  if (!base || !target) return base;
  const auto& [tenant, file] = *target;
  if (!rdp::is_valid_tenant(tenant) || !rdp::is_valid_rdp_file_name(file)) return unexpected("rdp.invalid_name");
  auto u = url::append_segments(*base, {tenant, file});
  if (!u) {
    if (u.error().kind == url::AppendError::cannot_take_segments) return unexpected("invalid RDP URL");
    return unexpected("invalid RDP URL: " + u.error().message);
  }
  return *u;
}

asio::awaitable<Expected<http::Response, CcdClient::SendFailure>> CcdClient::send_authorized(
    http::Request request, std::string_view access_token, std::string_view scheme) const {
  // Signing takes the device key, which on a TPM blocks for 100 ms and more
  // (and on first use opens or creates the key): never on the runtime thread.
  auto sign = [source = auth_headers_, method = request.method, url = request.url, token = std::string(access_token),
               scheme = std::string(scheme)] { return source(method, url, token, scheme); };
  // The job holds its own copies of the token and scheme, so the pool thread does not read the
  // caller's string views.
  auto signed_headers = co_await runtime::spawn_blocking(http_.blocking_pool(), std::move(sign));
  // Two results are nested here. The outer one fails when the job itself did not deliver, and its
  // text gets the error code at this point; the inner one is the source's own answer, whose error
  // is passed on unchanged.
  if (!signed_headers) {
    co_return unexpected(
        SendFailure{false, http::ErrorKind::other, lib::coded_error("auth.dpop_proof_failed", signed_headers.error())});
  }
  auto& headers = *signed_headers;
  if (!headers) co_return unexpected(SendFailure{false, http::ErrorKind::other, headers.error()});
  // The proof is bound to the method and URL that were signed, so neither may change between
  // signing and sending.
  std::vector<http::Header> all{{"Authorization", headers->authorization}, {"DPoP", headers->dpop}};
  for (auto& h : request.headers) all.push_back(std::move(h));
  request.headers = std::move(all);
  auto r = co_await http_.send(std::move(request));
  // Only this failure is marked as transport, so only it receives the caller's "unreachable" code
  // in send_failure_text.
  if (!r) co_return unexpected(SendFailure{true, r.error().kind, r.error().message});
  co_return std::move(*r);
}

// With {404}, a 204 and a 404 have their bodies read, while a 302 and a 500 are skipped. The
// handler owns the list because it runs after this function has returned.
http::HeadHandler read_body_for(std::vector<int> statuses) {
  return [statuses = std::move(statuses)](const http::ResponseHead& head) {
    const bool wanted = (head.status >= 200 && head.status < 300) ||
                        std::find(statuses.begin(), statuses.end(), head.status) != statuses.end();
    return wanted ? http::BodyPlan::read_all() : http::BodyPlan::skip();
  };
}

std::string send_failure_text(const CcdClient::SendFailure& failure, std::string_view unreachable_code) {
  if (!failure.transport) return failure.text;
  return lib::coded_error(unreachable_code, failure.text);
}

// The returned view points into answer.body, so the answer must outlive it. The status is not
// looked at; that is left to the caller.
Expected<std::string_view> whole_body(const http::Response& answer) {
  switch (answer.body_state) {
    case http::BodyState::complete:
      return std::string_view(answer.body);
    case http::BodyState::failed:
      // An empty error text is replaced, so that the caller does not end up with a blank message.
      return unexpected(answer.body_error.empty() ? std::string("answer body could not be read") : answer.body_error);
    case http::BodyState::skipped:
      return unexpected("answer body was not read");
    case http::BodyState::declared_too_large:
    case http::BodyState::too_large:
      return unexpected("answer body too large");
  }
  return unexpected("answer body could not be read");
}

}  // namespace pallacor::ccd
