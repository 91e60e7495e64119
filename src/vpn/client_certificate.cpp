/*
 * Builds a key and certificate request on the blocking pool, posts the request to the gateway and
 * turns the answer into one CertOutcome. A 2xx answer is parsed, logged and passed to the VPN
 * service over the pipe together with the local private key; any other status is sorted into a
 * refusal with a code or a plain "not installed". The private key stays in the coroutine's frame
 * until a 2xx answer arrives, and it is not part of the request body. Errors of each step end the
 * exchange as a failed outcome.
 */
#include "vpn/client_certificate.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation around the
// hand-over to the blocking pool as mismatched with its allocation; both come
// from asio's own frame allocator, so this is a compiler false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <cstdint>
#include <optional>
#include <utility>

#include "redact/mask_email.h"
#include "ccd/certificate_summary.h"
#include "ccd/csr.h"
#include "ccd/refusal.h"
#include "lib/coded_error.h"
#include "lib/connection_log.h"
#include "http/http_status.h"
#include "lib/log.h"
#include "runtime/spawn_blocking.h"
#include "util/json_reader.h"
#include "util/quote.h"

namespace pallacor::vpn {

using namespace ccd;  // the gateway client and its answer readers
namespace asio = boost::asio;

namespace {

auto logger() { return log::target("zelvo_gateway_lib::ccd"); }

constexpr std::string_view kEnrollment = "enrollment";

// A 2xx answer: record what was issued, refuse a server-made key, hand the
// rest to the service.
asio::awaitable<CertOutcome> take_issued(const http::Response& answer, std::string private_key_pem,
                                         const std::string& user_email, const std::string& protection,
                                         vpn_ipc::VpnIpcClient& pipe) {
  // The reference parameters live in the frame of request_client_certificate, which awaits this
  // coroutine directly; starting it detached would leave them dangling.
  const auto text = whole_body(answer);
  if (!text) co_return CertOutcome::failed(text.error());
  auto issued = read_issued_certificate(*text);
  if (!issued) co_return CertOutcome::failed(std::move(issued.error()));

  // Logged before the key check and before the moves below empty the certificate text, so the
  // connection log also shows a certificate that is then turned down.
  auto& connection_log = lib::connection_log();
  connection_log.set_latest("certificate", certificate_summary(issued->cert_pem));
  connection_log.set_latest("device_key", util::JsonValue{{"protection", protection}});

  if (issued->device_slug) {
    logger()->info("[ccd] Device certificate for device {} ({})", *issued->device_slug, protection);
    connection_log.log_event(kEnrollment, "device " + *issued->device_slug + " (" + protection + ")");
  } else {
    connection_log.log_event_str(kEnrollment, "user certificate (no device registration)");
  }

  // Must come before "set-cert": an answer that carries a key is dropped here and nothing of it
  // reaches the service.
  if (issued->server_sent_key) co_return CertOutcome::failed(std::string(kServerSentKey));

  util::JsonValue params = util::JsonValue::object();
  // An answer without a usable "ca" still goes on, with an empty text in this field.
  params["ca"] = std::move(issued->ca_pem);
  params["cert"] = std::move(issued->cert_pem);
  params["key"] = std::move(private_key_pem);
  const auto reply = co_await pipe.send_request("set-cert", std::move(params));
  if (reply.ok) {
    logger()->info("[ccd] Client cert sent to VPN service for External PKI ({})", redact::mask_email(user_email));
    co_return CertOutcome::installed();
  }
  // The reply's text comes from another process, so it is escaped before it enters the log.
  logger()->warn("[ccd] set-cert rejected: {}", reply.error ? util::quote_escaped(*reply.error) : "(no error text)");
  co_return CertOutcome::not_installed();
}

// Any other status. A 401 is not a token problem here: the gateway refuses
// enrolment for reasons of the user or device, and without a reason the
// connection simply goes on without a certificate.
CertOutcome take_refusal(const http::Response& answer) {
  const auto status = static_cast<std::uint16_t>(answer.status);
  const auto detail = refusal_detail_of(answer);
  logger()->warn("[ccd] /api/cert refused ({}): {}", http::display_text(http::HttpStatus{status}),
                 detail_for_log(detail));
  // The reason is for the event text and may be absent; the code looked up below decides the
  // outcome. With a code the connect stops, without one it goes on.
  const auto reason = refusal_reason(detail);
  lib::connection_log().log_event(kEnrollment, "refused: HTTP " + std::to_string(status) + " " + reason.value_or(""));
  if (auto code = cert_refusal_code(status, detail)) return CertOutcome::refused(std::move(*code));
  return CertOutcome::not_installed();
}

}  // namespace

Expected<IssuedCertificate> read_issued_certificate(std::string_view body) {
  auto value = util::read_json_value(body);
  if (!value) return unexpected(value.error().to_string());
  const auto cert = value->is_object() ? value->find("cert") : value->end();
  if (!value->is_object() || cert == value->end() || !cert->is_string()) return unexpected(std::string(kNoCertField));
  IssuedCertificate issued;
  issued.cert_pem = cert->get<std::string>();
  // The optional members are read leniently: a "ca", "device" or "slug" of the wrong type counts
  // as absent and does not fail the whole answer.
  if (const auto ca = value->find("ca"); ca != value->end() && ca->is_string()) issued.ca_pem = ca->get<std::string>();
  if (const auto device = value->find("device"); device != value->end() && device->is_object()) {
    if (auto s = device->find("slug"); s != device->end() && s->is_string()) issued.device_slug = s->get<std::string>();
  }
  const auto key = value->find("key");
  // An explicit null means no key. Any other value counts as one, even an empty text or a number,
  // so the type cannot be used to slip past the refusal.
  issued.server_sent_key = key != value->end() && !key->is_null();
  return issued;
}

asio::awaitable<CertOutcome> request_client_certificate(const CcdClient& client, std::string access_token,
                                                        std::string scheme, std::string user_email,
                                                        machine_id::DeviceIdentity device, vpn_ipc::VpnIpcClient pipe) {
  // Checked first, so that no key is generated when there is no endpoint to send the request to.
  if (!client.config_endpoint()) co_return CertOutcome::not_installed();
  auto url = client.endpoint_url("/api/cert");
  if (!url) co_return CertOutcome::failed(std::move(url.error()));
  // Key generation and the CSR's signature are CPU work for the pool.
  auto made = co_await runtime::spawn_blocking(client.http().blocking_pool(), [] { return build_csr(); });
  // Two layers of error: the outer one is the pool job's own failure, the inner one, below, is
  // what build_csr reported.
  if (!made) co_return CertOutcome::failed(std::move(made.error()));
  auto& csr = *made;
  if (!csr) co_return CertOutcome::failed(std::move(csr.error()));

  util::JsonValue body = util::JsonValue::object();
  body["csr"] = std::move(csr->csr_pem);
  // The device is passed on without a move because its key_protection is still needed for
  // take_issued.
  body["device"] = machine_id::device_identity_object(device);
  http::Request request;
  request.method = "POST";
  request.url = std::move(*url);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = util::to_text(body);

  auto answer = co_await client.send_authorized(std::move(request), access_token, scheme);
  if (!answer) co_return CertOutcome::failed(std::move(answer.error().text));
  if (answer->status >= 200 && answer->status <= 299) {
    // The private key leaves this frame only on this branch; on a refusal or a send error it is
    // destroyed with the frame.
    co_return co_await take_issued(*answer, std::move(csr->private_key_pem), user_email, device.key_protection, pipe);
  }
  co_return take_refusal(*answer);
}

}  // namespace pallacor::vpn
