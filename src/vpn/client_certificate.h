// Client-certificate enrolment, once per VPN connection: a fresh software
// key and certificate request go to the gateway's "/api/cert" with the
// device description; the issued certificate, the key and the CA go to the
// VPN service with "set-cert". The key never travels to the gateway, and a
// gateway that sends a key of its own is refused: a key known to the server
// would let it (or whoever reads its logs) impersonate this client.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "ccd/ccd_client.h"
#include "machine_id/device_identity.h"
#include "vpn_ipc/vpn_ipc_client.h"

namespace pallacor::vpn {

// What the connect sequence learns from one enrolment.
struct CertOutcome {
  enum class Kind {
    installed,      // the service accepted the certificate
    not_installed,  // not handed over, refused by the service, or refused by the gateway without a code
    refused,        // `error` holds the refusal code; the connection stops
    failed,         // `error` says why; the connection goes on without a certificate
  };
  Kind kind = Kind::not_installed;
  std::string error;  // set for refused and failed only

  static CertOutcome installed() { return {Kind::installed, {}}; }
  static CertOutcome not_installed() { return {Kind::not_installed, {}}; }
  static CertOutcome refused(std::string code) { return {Kind::refused, std::move(code)}; }
  static CertOutcome failed(std::string why) { return {Kind::failed, std::move(why)}; }
  bool operator==(const CertOutcome&) const = default;
};

// The failure texts of a 2xx answer that cannot be used.
inline constexpr std::string_view kNoCertField = "no cert field";
inline constexpr std::string_view kServerSentKey =
    "server sent a private key; only CSR-based certificates are accepted";

// A 2xx answer's body as read: the issued certificate, the CA (empty when
// absent or not a text), the device's slug when the gateway registered the
// device, and whether the gateway sent a private key of its own.
struct IssuedCertificate {
  std::string cert_pem;
  std::string ca_pem;
  std::optional<std::string> device_slug;
  bool server_sent_key = false;
};

// The JSON reader's error, or kNoCertField when the body is no object with a
// "cert" text.
Expected<IssuedCertificate> read_issued_certificate(std::string_view body);

// The whole exchange. Records the certificate's summary and the key
// protection as the connection log's latest "certificate" and "device_key",
// and an "enrollment" event for an issued or refused certificate. Without a
// profile endpoint nothing is sent and the outcome is not installed.
boost::asio::awaitable<CertOutcome> request_client_certificate(const ccd::CcdClient& client, std::string access_token,
                                                               std::string scheme, std::string user_email,
                                                               machine_id::DeviceIdentity device,
                                                               vpn_ipc::VpnIpcClient pipe);

}  // namespace pallacor::vpn
