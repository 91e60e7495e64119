// The texts of the VPN service's events that the client reads itself: the
// error code of an "error" event, the sign-in window of "auth_pending" and
// the ciphers of the tunnel engine's log lines. The bytes are split at the
// first NUL into two texts (name and info).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "vpn/reauth_rules.h"
#include "vpn/service_state.h"
#include "vpn/tunnel_crypto.h"

using namespace pallacor::vpn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto cut = bytes.find('\0');
  const std::string first(bytes.substr(0, cut));
  const std::string second(cut == std::string_view::npos ? std::string_view() : bytes.substr(cut + 1));

  const std::string code = service_error_code(first, second);
  if (auto window = auth_pending_window(second)) {
    (void)reauth_watch_wait(*window);
    (void)reauth_error_code(code, PendingWebAuth{"u", reauth_deadline(1'700'000'000, *window)}, first, second,
                            1'700'000'000);
  }
  (void)apply_tunnel_crypto_line(pallacor::util::JsonValue::object(), bytes);
  return 0;
}
