/*
 * Percent-encodes and decodes byte strings. Both encoders decide byte by byte through
 * in_percent_encode_set, the returning one by handing an empty string to the appending one;
 * percent_decode makes a single pass of its own and uses hex_value to tell digits from other
 * bytes.
 */
#include "util/percent.h"

namespace pallacor::util {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool in_any(unsigned char b, std::string_view chars) {
  return chars.find(static_cast<char>(b)) != std::string_view::npos;
}

}  // namespace

bool in_percent_encode_set(unsigned char b, PercentEncodeSet set) {
  // Settled before the switch, so the cases need to list printable characters alone.
  if (b < 0x20 || b > 0x7e) return true;
  switch (set) {
    case PercentEncodeSet::kC0Control:
      return false;
    case PercentEncodeSet::kFragment:
      return in_any(b, " \"<>`");
    case PercentEncodeSet::kQuery:
      return in_any(b, " \"#<>");
    case PercentEncodeSet::kSpecialQuery:
      return in_any(b, " \"#<>'");
    case PercentEncodeSet::kPath:
      return in_any(b, " \"#<>?^`{}");
    case PercentEncodeSet::kUserinfo:
      return in_any(b, " \"#<>?^`{}/:;=@[\\]|");
  }
  return true;
}

void percent_encode(std::string_view bytes, PercentEncodeSet set, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : bytes) {
    // Made unsigned first: with a signed char, 0xe9 would be negative and b >> 4 would index
    // outside kHex. As it is, 0xe9 gives "%E9".
    const auto b = static_cast<unsigned char>(c);
    if (in_percent_encode_set(b, set)) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0f]);
    } else {
      out.push_back(c);
    }
  }
}

std::string percent_encode(std::string_view bytes, PercentEncodeSet set) {
  std::string out;
  percent_encode(bytes, set, out);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The length test comes first so that both digits exist before they are read; a final "%4" is
    // copied. Decoded bytes are not scanned again: "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace pallacor::util
