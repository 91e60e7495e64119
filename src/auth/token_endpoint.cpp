/*
 * Exchanges a form for tokens at the provider and interprets what comes back. post_token_request
 * signs a proof on the blocking pool, sends the form and, if the server demands a nonce, goes
 * round once more with it. It hands back any complete HTTP answer, refusals included; callers then
 * pick read_token_response for a success or parse_oauth_error for a refusal. The remaining helpers
 * read headers and turn clock differences into error strings. No state is kept between calls.
 */
#include "auth/token_endpoint.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation around the
// hand-over to the blocking pool as mismatched with its allocation; both come
// from asio's own frame allocator, so this is a compiler false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <array>

#include "dpop/dpop_proof.h"
#include "lib/coded_error.h"
#include "lib/log.h"
#include "runtime/spawn_blocking.h"
#include "util/json_reader.h"
#include "util/rfc2822.h"
#include "util/utf8.h"

namespace pallacor::auth {

namespace {

constexpr std::size_t kMaxNonceBytes = 512;
// A token answer holds three tokens and a few numbers.
constexpr std::size_t kMaxTokenAnswerBytes = 256 * 1024;
// The limit itself is still tolerated: an offset of 10 or -10 isn't reported as a clock error, 11
// or -11 is.
constexpr std::int64_t kClockSkewToleranceSeconds = 10;

// parse_oauth_error returns views of these entries, not of the answer, so its result stays valid
// after the body is gone and server-chosen text doesn't reach the logs through it.
constexpr std::array<std::string_view, 8> kOauthErrors = {
    "invalid_request",        "invalid_client", "invalid_grant",      "unauthorized_client",
    "unsupported_grant_type", "invalid_scope",  "invalid_dpop_proof", "use_dpop_nonce"};

// Accepts tab and printable ASCII only; an empty value passes, so callers that need content must
// check for it.
bool is_header_text(std::string_view v) {
  for (unsigned char c : v) {
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  }
  return true;
}

// A header with other bytes is treated the same as a missing one.
std::optional<std::string> header_text(const std::vector<http::Header>& headers, std::string_view name) {
  auto value = http::first_header(headers, name);
  if (!value || !is_header_text(*value)) return std::nullopt;
  return value;
}

std::string err(const util::JsonError& e) { return e.to_string(); }

}  // namespace

Expected<TokenResponse> read_token_response(std::string_view json) {
  util::JsonReadOptions options;
  // Duplicates are checked below for the five known names only, so a repeated unknown member
  // doesn't fail an otherwise usable answer.
  options.reject_duplicate_keys = false;
  auto tree = util::read_json_tree(json, options);
  if (!tree) return unexpected(err(tree.error()));
  if (tree->kind() != util::JsonKind::kObject) return unexpected(err(tree->invalid_type("struct TokenResponse")));
  TokenResponse r;
  bool seen[5] = {};
  // The positions matter: the loop and the final check refer to these names by index (3 is
  // expires_in, 2 and 4 may be null, 0, 1 and 3 are required), so reordering needs changes there
  // too.
  static constexpr std::array<std::string_view, 5> kNames = {"access_token", "refresh_token", "id_token", "expires_in",
                                                             "token_type"};
  for (const auto& m : tree->members()) {
    std::size_t i = 0;
    while (i < kNames.size() && kNames[i] != m.name) ++i;
    // Unknown members are ignored whatever their type, so provider extensions do no harm.
    if (i == kNames.size()) continue;
    if (seen[i]) return unexpected(err(util::duplicate_field(m)));
    seen[i] = true;
    if (i == 3) {
      auto n = m.value.as_u64();
      if (!n) return unexpected(err(n.error()));
      r.expires_in = *n;
      continue;
    }
    // Null leaves an optional member absent but it has already been marked as seen, so a second
    // "id_token" after a null one is still a duplicate.
    if ((i == 2 || i == 4) && m.value.is_null()) continue;
    auto s = m.value.as_string();
    if (!s) return unexpected(err(s.error()));
    (i == 0   ? r.access_token
     : i == 1 ? r.refresh_token
     : i == 2 ? r.id_token.emplace()
              : r.token_type.emplace()) = std::move(*s);
  }
  // With several members missing, the error names the first in this order, access_token before
  // refresh_token.
  for (std::size_t i : {0u, 1u, 3u}) {
    if (!seen[i]) return unexpected(err(util::missing_field(*tree, kNames[i])));
  }
  return r;
}

// Malformed JSON, a non-object, a missing or non-string "error" and an unknown name all give the
// same result; the match is exact, including case.
std::string_view parse_oauth_error(std::string_view body) {
  auto tree = util::read_json_tree(body);
  if (!tree || tree->kind() != util::JsonKind::kObject) return "unrecognised";
  const util::JsonNode* error = tree->find("error");
  if (!error || error->kind() != util::JsonKind::kString) return "unrecognised";
  for (std::string_view known : kOauthErrors) {
    if (error->string() == known) return known;
  }
  return "unrecognised";
}

// Stricter than header_text, which would let spaces, tabs, quotes and backslashes through; an
// unusable nonce means post_token_request doesn't retry.
std::optional<std::string> read_dpop_nonce(const std::vector<http::Header>& headers) {
  auto value = header_text(headers, "DPoP-Nonce");
  if (!value || value->empty() || value->size() > kMaxNonceBytes) return std::nullopt;
  for (unsigned char c : *value) {
    if (c < 0x21 || c > 0x7E || c == '"' || c == '\\') return std::nullopt;
  }
  return value;
}

std::optional<std::int64_t> read_server_date(const std::vector<http::Header>& headers) {
  auto value = header_text(headers, "Date");
  if (!value) return std::nullopt;
  return util::parse_rfc2822_unix_s(*value);
}

std::string classify_token_exchange_error(std::string_view error_name, std::optional<std::int64_t> offset_s) {
  // Only these two errors can point to a wrong clock, and without a server date there is nothing
  // to compare, so the plain error name is reported.
  if ((error_name == "invalid_request" || error_name == "invalid_dpop_proof") && offset_s) {
    // The sign is turned so that the message carries a size: -45 gives auth.clock_behind with 45.
    if (*offset_s < -kClockSkewToleranceSeconds) return lib::coded_error("auth.clock_behind", -*offset_s);
    if (*offset_s > kClockSkewToleranceSeconds) return lib::coded_error("auth.clock_ahead", *offset_s);
  }
  return lib::coded_error("auth.token_exchange_failed", error_name);
}

std::string describe_clock_offset(std::optional<std::int64_t> offset_s, std::string_view fallback) {
  if (!offset_s) return std::string(fallback);
  // std::to_string supplies the minus itself, so only zero and positive offsets need a sign added:
  // 0 gives "+0s", -7 gives "-7s".
  return (*offset_s >= 0 ? "+" : "") + std::to_string(*offset_s) + "s against the server";
}

ProofMaker device_key_proofs() {
  return [](std::string_view method, std::string_view url, std::optional<std::string_view> access_token,
            std::optional<std::string_view> nonce) { return dpop::build_dpop_proof(method, url, access_token, nonce); };
}

boost::asio::awaitable<Expected<TokenEndpointReply, TokenRequestError>> post_token_request(
    const http::HttpClient& client, const ProofMaker& make_proof, std::string url, util::FormFields form) {
  using Result = Expected<TokenEndpointReply, TokenRequestError>;
  // Serialized once, so both attempts send the same bytes and differ only in their proof.
  const std::string body = util::form_serialize(form);
  std::optional<std::string> nonce;
  // The loop has no bound of its own: it repeats only through the continue below, which requires
  // attempt 0.
  for (int attempt = 0;; ++attempt) {
    // The signing blocks on the device key: it runs on the pool, never on
    // the runtime thread.
    auto sign = [make_proof, url, nonce] {
      return make_proof("POST", url, std::nullopt, nonce ? std::optional<std::string_view>(*nonce) : std::nullopt);
    };
    auto signed_proof = co_await runtime::spawn_blocking(client.blocking_pool(), std::move(sign));
    // Two layers can fail: the outer result is that of the pool job, the inner one that of the
    // proof maker. Both become Kind::Proof, which refresh_tokens reports without counting a failed
    // refresh.
    if (!signed_proof) {
      co_return Result(unexpected(TokenRequestError{TokenRequestError::Kind::Proof, signed_proof.error()}));
    }
    auto& proof = *signed_proof;
    if (!proof) co_return Result(unexpected(TokenRequestError{TokenRequestError::Kind::Proof, proof.error()}));

    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"DPoP", *proof}, {"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = body;
    request.max_body_bytes = kMaxTokenAnswerBytes;
    auto answer = co_await client.send(std::move(request));
    if (!answer) {
      co_return Result(unexpected(TokenRequestError{TokenRequestError::Kind::Transport, answer.error().message}));
    }
    // A body cut short counts as a transport failure even with status 200, so a partial answer
    // isn't parsed as tokens.
    if (answer->body_state != http::BodyState::complete) {
      co_return Result(unexpected(TokenRequestError{TokenRequestError::Kind::Transport, answer->body_error}));
    }
    TokenEndpointReply reply;
    reply.status = static_cast<std::uint16_t>(answer->status);
    reply.body = util::utf8_lossy(answer->body);
    reply.server_date = read_server_date(answer->headers);

    const bool may_repeat = attempt == 0 && !nonce && reply.status >= 400 && reply.status <= 499;
    if (may_repeat && parse_oauth_error(reply.body) == "use_dpop_nonce") {
      // Without a usable nonce header the first refusal is returned below as it stands, since a
      // repeat would lack what the server asked for.
      if (auto demanded = read_dpop_nonce(answer->headers)) {
        log::target("zelvo_gateway_lib::auth")->info("[auth] Token endpoint requires a DPoP nonce, retrying once");
        nonce = std::move(demanded);
        continue;
      }
    }
    co_return Result(std::move(reply));
  }
}

}  // namespace pallacor::auth
