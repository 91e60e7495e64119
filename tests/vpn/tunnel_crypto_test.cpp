// The negotiated ciphers read from the tunnel engine's log lines.
#include <gtest/gtest.h>

#include "lib/connection_log.h"
#include "util/clock.h"
#include "vpn/tunnel_crypto.h"

namespace pallacor::vpn {
namespace {

using util::JsonValue;

// The log holds one merged value under kSessionCryptoKey. The handshake line gives tls and
// tlsCipher, with "TLSv1.3" shown as "TLS 1.3", and the data-channel line later adds cipher beside
// them, cut before its comma.
TEST(TunnelCrypto, HandshakeThenDataChannelLines) {
  util::FakeClock clock;
  lib::ConnectionLog log(clock);
  record_tunnel_crypto(log,
                       "SSL Handshake: peer certificate: CN=vpn.zelvo.test, 256 bit EC, curve prime256v1, cipher: "
                       "TLS_AES_256_GCM_SHA384 TLSv1.3 Kx=any Au=any Enc=AESGCM(256) Mac=AEAD");
  EXPECT_EQ(log.get_latest(kSessionCryptoKey),
            (JsonValue{{"tls", "TLS 1.3"}, {"tlsCipher", "TLS_AES_256_GCM_SHA384"}}));
  // This line tells nothing, and the last check shows that it leaves the handshake's two fields in
  // place.
  record_tunnel_crypto(log, "Session is ACTIVE");
  record_tunnel_crypto(log, "data channel: cipher AES-256-GCM, peer-id: 0\n");
  EXPECT_EQ(log.get_latest(kSessionCryptoKey),
            (JsonValue{{"tls", "TLS 1.3"}, {"tlsCipher", "TLS_AES_256_GCM_SHA384"}, {"cipher", "AES-256-GCM"}}));
}

// A result of nullopt means the line changed nothing. The suite is the first word after "cipher:"
// with its comma kept, a bare "TLSv" gives "TLS " with no version, and "Data Channel" fails
// because the marks are matched by case.
TEST(TunnelCrypto, LinesThatTellNothing) {
  const struct {
    const char* line;
    std::optional<JsonValue> result;
  } cases[] = {
      // One word after "cipher:": nothing, and the data-channel pattern is not tried.
      {"data channel: cipher X, SSL Handshake: cipher: AES256", std::nullopt},
      {"SSL Handshake: peer, cipher: ECDHE-RSA-AES256-GCM-SHA384, TLSv1.2",
       JsonValue{{"tls", "TLS 1.2"}, {"tlsCipher", "ECDHE-RSA-AES256-GCM-SHA384,"}}},
      {"SSL Handshake: cipher: X TLSv", JsonValue{{"tls", "TLS "}, {"tlsCipher", "X"}}},
      {"cipher: A TLSv1.3 without the handshake mark", std::nullopt},
      {"SSL Handshake: no suite; data channel: cipher CHACHA20-POLY1305", JsonValue{{"cipher", "CHACHA20-POLY1305"}}},
      {"data channel: cipher , peer-id: 0", std::nullopt},
      {"Data Channel: cipher AES-128-GCM", std::nullopt},
      {"", std::nullopt},
  };
  // Each line is applied to a new empty object, so no field carries over from an earlier case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(apply_tunnel_crypto_line(JsonValue::object(), c.line), c.result);
  }
}

}  // namespace
}  // namespace pallacor::vpn
