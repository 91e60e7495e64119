#include "wan_ip/wan_ip_lookup.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation in the
// coroutines below as mismatched with its allocation; both come from asio's
// own frame allocator, so this is a compiler false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <variant>

#include "lib/log.h"
#include "util/trim.h"
#include "util/expected.h"
#include "wan_ip/public_ipv4.h"

namespace pallacor::wan_ip {

namespace asio = boost::asio;

namespace {

// The answer is one address and perhaps a few words after a comma.
constexpr std::size_t kMaxAnswerBytes = 4096;

std::shared_ptr<spdlog::logger> logger() { return log::target("zelvo_gateway_lib::wan_ip"); }

// Why one lookup found no address; its display text goes into the log.
struct LookupError {
  enum class Kind { request_failed, http_status, empty_answer, non_public };
  Kind kind;
  std::string detail;  // request failed: the cause; non-public: the address
  int status = 0;

  std::string display_text() const {
    switch (kind) {
      case Kind::request_failed:
        return "request failed: " + detail;
      case Kind::http_status:
        return fmt::format("HTTP {}", status);
      case Kind::empty_answer:
        return "empty answer";
      case Kind::non_public:
        return "non-public address " + detail;
    }
    return {};
  }
};

// The public address in the answer, or why there is none.
Expected<std::string, LookupError> address_in(std::string_view body) {
  const std::string_view text = answer_address_text(body);
  if (text.empty()) return unexpected(LookupError{LookupError::Kind::empty_answer, {}});
  if (!is_public_ipv4(text)) return unexpected(LookupError{LookupError::Kind::non_public, std::string(text)});
  return std::string(text);
}

asio::awaitable<Expected<std::string, LookupError>> fetch_address(asio::any_io_executor blocking_pool,
                                                                  http::ClientOptions options, std::string url) {
  using Kind = LookupError::Kind;
  std::optional<http::HttpClient> client;
  try {
    client.emplace(std::move(blocking_pool), std::move(options));
  } catch (const std::exception& e) {
    co_return unexpected(LookupError{Kind::request_failed, std::string("HTTP client build failed: ") + e.what()});
  }
  http::Request request;
  request.url = std::move(url);
  request.max_body_bytes = kMaxAnswerBytes;
  auto response = co_await client->send(std::move(request));
  if (!response) co_return unexpected(LookupError{Kind::request_failed, response.error().message});
  if (response->status < 200 || response->status > 299)
    co_return unexpected(LookupError{Kind::http_status, {}, response->status});
  if (response->body_state != http::BodyState::complete)
    co_return unexpected(LookupError{Kind::request_failed, response->body_error});
  co_return address_in(response->body);
}

}  // namespace

std::string_view answer_address_text(std::string_view body) {
  const std::string_view text = util::trim_white_space(body);
  return util::trim_white_space(text.substr(0, text.find(',')));
}

asio::awaitable<void> lookup_wan_ip(asio::any_io_executor blocking_pool, std::chrono::milliseconds connect_timeout,
                                    std::chrono::milliseconds total_timeout, SharedWanIp& wan_ip, std::string url,
                                    http::ClientOptions trust) {
  trust.connect_timeout = connect_timeout;
  trust.total_timeout = total_timeout;
  trust.ipv4_only = true;
  auto found = co_await fetch_address(std::move(blocking_pool), std::move(trust), url);
  if (found) {
    logger()->info("[wan] WAN IP from {}: {}", url, *found);
    auto guard = co_await wan_ip.mutex.lock();
    wan_ip.value = std::move(*found);
    co_return;
  }
  if (found.error().kind == LookupError::Kind::non_public)
    logger()->info("[wan] WAN IP lookup: {} (home network or tunnel)", found.error().display_text());
  else
    logger()->warn("[wan] WAN IP lookup failed: {}", found.error().display_text());
  // The lock is taken only now, never across the request.
  auto guard = co_await wan_ip.mutex.lock();
  if (!wan_ip.value.empty()) {
    logger()->info("[wan] clearing stale WAN IP {}", wan_ip.value);
    wan_ip.value.clear();
  }
}

asio::awaitable<void> wan_ip_task(std::string url, std::shared_ptr<SharedWanIp> wan_ip,
                                  asio::any_io_executor blocking_pool, http::ClientOptions trust) {
  co_await lookup_wan_ip(std::move(blocking_pool), kStartupConnectTimeout, kStartupTotalTimeout, *wan_ip,
                         std::move(url), std::move(trust));
}

}  // namespace pallacor::wan_ip
