#include "redact/mask_email.h"

namespace pallacor::redact {
namespace {

// Bytes of the UTF-8 character that starts `text`, never past `limit`; a
// malformed lead byte counts as one byte.
std::size_t first_char_len(std::string_view text, std::size_t limit) {
  const auto b = static_cast<unsigned char>(text[0]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  std::size_t n = 1;
  while (n < len && n < limit && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

std::string mask_email(std::string_view email) {
  const std::size_t at = email.find('@');
  if (at == std::string_view::npos) return "***";
  std::string out;
  if (at > 0) out.append(email.substr(0, first_char_len(email, at)));
  out += "***@";
  out.append(email.substr(at + 1));
  return out;
}

}  // namespace pallacor::redact
