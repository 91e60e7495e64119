/*
 * Reads the host of a URL and gives it one canonical text. Text in brackets is parsed as an IPv6
 * address; anything else is percent-decoded, converted to an ASCII domain and checked for
 * forbidden characters, and only then tested for being an IPv4 address, so numbers are recognised
 * in their decoded and mapped form. Addresses are parsed to integers and written back from them,
 * which makes different spellings of one address equal.
 */
#include "util/url_host.h"

#include <idn2.h>

#include <cstdlib>
#include <algorithm>
#include <optional>
#include <vector>

#include "util/percent.h"
#include "util/utf8.h"

namespace pallacor::util {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only for characters that passed is_ascii_hex(). Setting bit 0x20 folds "A" to "a", so both give
// 10.
int hex_value(char c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Gives at least one part, an empty one for an empty text, so callers may use back() unchecked. A
// final dot adds an empty last part. The parts are views into `s`.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// One number of an IPv4 address: decimal, octal after a leading "0", hex
// after "0x". Values beyond 32 bits saturate; they fail later either way.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    // "0x" alone leaves no digits and reads as 0.
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = hex_value(c);
    } else if (radix != 16 && is_ascii_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    // Growth stops above 2^40. One more step from there stays below 2^45, so 64 bits suffice, and
    // the value still exceeds each limit of an IPv4 address.
    value = value > (1ull << 40) ? value : value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
  }
  return value;
}

// Whether the last label makes the host an IPv4 address to be parsed as such.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    // One final dot is ignored, so "1.2.3.4." counts as an address.
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

bool is_forbidden_domain_byte(unsigned char b) {
  if (b <= 0x20 || b == 0x7f) return true;
  return std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(b)) != std::string_view::npos;
}

// The full stops that UTS #46 maps to "." (ideographic, fullwidth,
// halfwidth ideographic), so that labels can be told apart before mapping.
std::string unify_dots(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const std::string_view rest = domain.substr(i);
    if (rest.starts_with("\xe3\x80\x82") || rest.starts_with("\xef\xbc\x8e") || rest.starts_with("\xef\xbd\xa1")) {
      out.push_back('.');
      // Each of these characters takes three bytes; the loop itself steps over the third.
      i += 2;
    } else {
      out.push_back(domain[i]);
    }
  }
  return out;
}

// UTS #46 ToASCII as the URL Standard asks for it: non-transitional, no
// STD3 rules, no hyphen rules. A label of plain ASCII that is not an
// A-label ("xn--") is only lower-cased, as UTS #46 does; every other label
// goes through libidn2, which also checks the A-labels' Punycode. libidn2
// applies IDNA2008, which is stricter than UTS #46 in one respect: it
// refuses symbols (such as emoji) in a name.
Expected<std::string> domain_to_ascii(std::string_view domain) {
  // The labels below are views into this string, so it must outlive the loop.
  const std::string unified = unify_dots(domain);
  std::string out;
  out.reserve(unified.size());
  for (auto label : split_dots(unified)) {
    std::string lowered(label);
    bool ascii = true;
    for (char& c : lowered) {
      if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
      c = ascii_lower(c);
    }
    if (ascii && !lowered.starts_with("xn--")) {
      out += lowered;
    } else {
      char* converted = nullptr;
      // The call reads up to the terminating zero. parse_url_host() has refused names holding a
      // zero byte, so no label is cut short.
      const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(lowered.c_str()),
                                    reinterpret_cast<std::uint8_t**>(&converted), IDN2_NONTRANSITIONAL);
      if (rc != IDN2_OK) return unexpected(std::string("invalid international domain name: ") + idn2_strerror(rc));
      out += converted;
      // The library allocated the result, so it is copied first and then released with the
      // library's own function.
      idn2_free(converted);
    }
    out.push_back('.');
  }
  // A final dot of the name itself survives: "a." has the labels "a" and "", which give "a..", and
  // one dot is removed.
  out.pop_back();  // the "." after the last label
  if (out.empty()) return unexpected("empty host");
  return out;
}

}  // namespace

Expected<std::uint32_t> parse_url_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return unexpected("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return unexpected("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return unexpected("invalid IPv4 address");
  }
  // The last number fills all bytes the others leave. In "10.1" there are two numbers, so the last
  // may be up to 2^24 - 1, and the result is 10.0.0.1.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return unexpected("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// `piece` is the index of the next piece to write, and `compress` is the index just after the
// "::", if there was one. Pieces are first stored from the left, and those behind the "::" are
// moved to the right end afterwards.
Expected<Ipv6Pieces> parse_url_ipv6(std::string_view input) {
  Ipv6Pieces address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Gives a zero character past the end, which matches none of the tests below, so looking ahead
  // needs no bounds check.
  auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto failure = unexpected("invalid IPv6 address");

  if (at(p) == ':') {
    if (at(p + 1) != ':') return failure;
    p += 2;
    // The "::" itself takes up one piece, which stays zero.
    compress = ++piece;
  }
  while (p < input.size()) {
    if (piece == 8) return failure;
    if (input[p] == ':') {
      // A second "::" would leave the lengths of the two gaps open.
      if (compress) return failure;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && p < input.size() && is_ascii_hex(input[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(input[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return failure;
      // The digits just read as hex are read again as decimal.
      p -= length;
      // The address needs two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return failure;
      int numbers_seen = 0;
      while (p < input.size()) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (input[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return failure;
          }
        }
        if (!is_ascii_digit(at(p))) return failure;
        while (is_ascii_digit(at(p))) {
          const unsigned digit = static_cast<unsigned>(input[p] - '0');
          if (!v4) {
            v4 = digit;
          } else if (*v4 == 0) {
            return failure;  // a leading zero
          } else {
            v4 = *v4 * 10 + digit;
          }
          if (*v4 > 255) return failure;
          ++p;
        }
        // Two numbers share a piece: 192 and then 0 give 192 * 0x100 + 0 = 0xc000.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return failure;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ":" at the end fails. In "1::" a second ":" still follows, and the next round
      // reads it as the gap.
      if (p >= input.size()) return failure;
    } else if (p < input.size()) {
      return failure;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // For "1::2" the pieces 1 and 2 sit at indexes 0 and 2, `compress` is 2 and `piece` is 3. One
    // swap moves the 2 from index 2 to index 7 and brings a zero back.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return failure;
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xff);
    if (shift) out.push_back('.');
  }
  return out;
}

std::string serialize_ipv6(const Ipv6Pieces& address) {
  // The first longest run of two or more zero pieces.
  std::optional<std::size_t> compress;
  // Starting at 1 keeps a lone zero piece from being shortened, and the strict comparison below
  // keeps the first of two equally long runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // A piece before the gap has already written its own ":", so one more completes the "::"; at
      // the start both are needed.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xf;
      // Leading zeros are left out, but the last digit is written in any case: 0x00a0 gives "a0"
      // and 0 gives "0".
      if (digit || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

Expected<UrlHost> parse_url_host(std::string_view input) {
  UrlHost host;
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return unexpected("invalid IPv6 address");
    auto v6 = parse_url_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return unexpected(v6.error());
    host.kind = UrlHostKind::kIpv6;
    host.ipv6 = *v6;
    host.text = "[" + serialize_ipv6(*v6) + "]";
    return host;
  }
  // Decoding comes before the checks, so an escaped "/" as in "a%2fb" is refused like a plain one.
  const std::string domain = percent_decode(input);
  if (!is_valid_utf8(domain) || domain.find('\0') != std::string::npos) return unexpected("invalid host");
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return unexpected(ascii.error());
  // Looks at the converted name, so characters brought in by decoding or mapping are caught as
  // well.
  for (char c : *ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return unexpected("forbidden host character");
  }
  if (ends_in_number(*ascii)) {
    auto v4 = parse_url_ipv4(*ascii);
    if (!v4) return unexpected(v4.error());
    host.kind = UrlHostKind::kIpv4;
    host.ipv4 = *v4;
    host.text = serialize_ipv4(*v4);
    return host;
  }
  host.text = std::move(*ascii);
  return host;
}

}  // namespace pallacor::util
