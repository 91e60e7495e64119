// The gateway's answers that the VPN connect reads: the body of an issued
// "/api/cert" answer, the "/wan-ip" answer and the OpenVPN profile with its
// filter. The first byte picks the reader, the rest is the answer. None may
// crash; a certificate answer that carries a key of the server's is always
// seen as one; the address text is one trimmed piece of the answer; and no
// line the filter passes on is one the service must not see.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ccd/certificate_summary.h"
#include "util/json_reader.h"
#include "util/trim.h"
#include "vpn/client_certificate.h"
#include "vpn/profile_filter.h"
#include "wan_ip/public_ipv4.h"
#include "wan_ip/wan_ip_lookup.h"

using namespace pallacor;

namespace {

void check_certificate_answer(std::string_view body) {
  const auto issued = vpn::read_issued_certificate(body);
  if (!issued) return;
  (void)ccd::certificate_summary(issued->cert_pem);
  const auto tree = util::read_json_tree(body);
  if (!tree || tree->kind() != util::JsonKind::kObject) __builtin_trap();
  for (const auto& member : tree->members()) {
    if (member.name == "key" && !member.value.is_null() && !issued->server_sent_key) __builtin_trap();
  }
}

void check_wan_answer(std::string_view body) {
  const std::string_view text = wan_ip::answer_address_text(body);
  if (!text.empty() && (text.data() < body.data() || text.data() + text.size() > body.data() + body.size()))
    __builtin_trap();
  if (text.find(',') != std::string_view::npos || util::trim_white_space(text) != text) __builtin_trap();
  (void)wan_ip::is_public_ipv4(text);
}

void check_profile(std::string_view profile) {
  const std::string out = vpn::filter_profile(profile);
  if (out.size() > profile.size()) __builtin_trap();
  // The service reads lines as the filter does.
  std::string_view rest = out;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!vpn::keep_profile_line(line)) __builtin_trap();
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  (void)vpn::detect_tls_crypt(profile);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      check_certificate_answer(answer);
      break;
    case 1:
      check_wan_answer(answer);
      break;
    default:
      check_profile(answer);
      break;
  }
  return 0;
}
