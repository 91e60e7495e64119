/*
 * Turns a request target into a verdict by checking path, state, provider error and code, in that
 * order. An outcome is set only after the state has matched, so a request with a foreign state
 * cannot end the attempt.
 */
#include "pkce/callback_request.h"

#include <openssl/crypto.h>

#include <map>

#include "util/form.h"
#include "util/url.h"

namespace pallacor::pkce {

bool state_matches(std::string_view received, std::string_view expected) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so lengths must agree first.
  if (received.size() != expected.size()) return false;
  if (received.empty()) return true;
  return CRYPTO_memcmp(received.data(), expected.data(), received.size()) == 0;
}

CallbackVerdict judge_callback(std::string_view target, std::string_view expected_state) {
  CallbackVerdict v;
  const std::string text = "http://127.0.0.1" + std::string(target);
  auto url = util::parse_url(text);
  if (!url) {
    v.answer = CallbackVerdict::Answer::ErrorPage;
    v.page = LoopbackErrorKind::InvalidRequest;
    return v;
  }
  if (url->path() != "/callback") {
    v.answer = CallbackVerdict::Answer::NotFound;
    return v;
  }

  // A name given twice keeps its last value.
  std::map<std::string, std::string> query;
  for (auto& [name, value] : util::form_parse(url->query().value_or(""))) query[name] = std::move(value);

  // Holds for each return below except the success branch, which overwrites it.
  v.answer = CallbackVerdict::Answer::ErrorPage;
  const auto state = query.find("state");
  if (state == query.end() || !state_matches(state->second, expected_state)) {
    v.page = LoopbackErrorKind::StateMismatch;
    return v;
  }
  // Tested before the code: with a matching state, "error=access_denied&code=x" ends as a provider
  // error and the code is ignored.
  if (const auto error = query.find("error"); error != query.end()) {
    v.page = LoopbackErrorKind::SignInError;
    v.error_name = std::string(oauth_error_name(error->second));
    v.outcome = LoopbackOutcome::provider_error(v.error_name);
    return v;
  }
  if (const auto code = query.find("code"); code != query.end() && !code->second.empty()) {
    v.answer = CallbackVerdict::Answer::Success;
    v.outcome = LoopbackOutcome::code(code->second);
    return v;
  }
  // Reached with a matching state but an absent or empty code, as in "code="; the outcome stays
  // unset, so the listener keeps waiting.
  v.page = LoopbackErrorKind::MissingCode;
  return v;
}

}  // namespace pallacor::pkce
