// The readers of the identity provider's token endpoint answers: the token
// response, the OAuth error, and the DPoP-Nonce and Date headers. The first
// byte picks the reader, the rest is its input. None may crash; a nonce
// taken is one the next proof can carry as it stands, and a date taken is
// one that, written again in the IMF form, reads back as the same second.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "auth/token_endpoint.h"

using namespace pallacor;

namespace {

// "Sun, 06 Nov 1994 08:49:37 GMT", as servers write the Date header.
std::string imf_date(std::int64_t unix_s) {
  const std::time_t t = static_cast<std::time_t>(unix_s);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return {};
  char out[64];
  const auto n = std::strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(out, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      (void)auth::read_token_response(text);
      break;
    }
    case 1: {
      const std::string_view name = auth::parse_oauth_error(text);
      if (name.empty()) __builtin_trap();
      (void)auth::classify_token_exchange_error(name, static_cast<std::int64_t>(size) - 64);
      break;
    }
    case 2: {
      // A repeated header: only the first counts, whatever the second holds.
      const std::vector<http::Header> headers{{"dpop-nonce", text}, {"DPoP-Nonce", "second"}};
      if (auto nonce = auth::read_dpop_nonce(headers)) {
        if (*nonce != text || nonce->empty() || nonce->size() > 512) __builtin_trap();
        for (unsigned char c : *nonce) {
          if (c < 0x21 || c > 0x7E || c == '"' || c == '\\') __builtin_trap();
        }
      }
      break;
    }
    default: {
      const auto date = auth::read_server_date({{"Date", text}});
      // Years of four digits, moved by at most a day of offset.
      if (date && (*date < -62'167'219'200 - 86'400 || *date > 253'402'300'799 + 86'400)) __builtin_trap();
      if (date && *date >= 0 && *date <= 253'402'300'799) {
        const auto again = auth::read_server_date({{"Date", imf_date(*date)}});
        if (!again || *again != *date) __builtin_trap();
      }
      (void)auth::describe_clock_offset(date, "none");
      break;
    }
  }
  return 0;
}
