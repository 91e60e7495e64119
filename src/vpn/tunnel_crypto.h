// The negotiated ciphers of the tunnel, read from the tunnel engine's log
// lines that the service relays: the TLS version and suite from the
// handshake line, the data-channel cipher from its own line. Kept as the
// connection log's latest "session_crypto" for the interface and reports.
#pragma once

#include <optional>
#include <string_view>

#include "lib/connection_log.h"
#include "util/json.h"

namespace pallacor::vpn {

inline constexpr std::string_view kSessionCryptoKey = "session_crypto";

// `current` with what `line` tells set ("tls" and "tlsCipher", or
// "cipher"); none when the line tells nothing usable. Pure.
std::optional<util::JsonValue> apply_tunnel_crypto_line(util::JsonValue current, std::string_view line);

// Reads "session_crypto" (an empty object when there is none), applies the
// line and stores the result when the line told something.
void record_tunnel_crypto(lib::ConnectionLog& log, std::string_view line);

}  // namespace pallacor::vpn
