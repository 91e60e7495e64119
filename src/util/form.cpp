/*
 * Writes and reads form fields as flat text. Serializing appends every name and value to one
 * string through form_encode; parsing cuts the body into views and copies only when form_decode
 * turns a piece into text.
 */
#include "util/form.h"

#include "util/percent.h"
#include "util/utf8.h"

#include <algorithm>

namespace pallacor::util {
namespace {

bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

// Plus signs must go before the percent escapes are undone; the other way round, a "%2B" would
// become "+" and then a blank.
std::string form_decode(std::string_view text) {
  std::string plus_free(text);
  for (char& c : plus_free) {
    if (c == '+') c = ' ';
  }
  return utf8_lossy(percent_decode(plus_free));
}

}  // namespace

void form_encode(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    if (c == ' ') {
      out.push_back('+');
    } else if (is_unreserved(c)) {
      out.push_back(c);
    } else {
      // Unsigned, because a negative char would shift to a negative index. The byte 0xC3 gives
      // "%C3".
      const auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0f]);
    }
  }
}

std::string form_encode(std::string_view text) {
  std::string out;
  form_encode(text, out);
  return out;
}

std::string form_serialize(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Each field writes at least its "=", so out is empty only before the first one.
    if (!out.empty()) out.push_back('&');
    form_encode(name, out);
    out.push_back('=');
    form_encode(value, out);
  }
  return out;
}

FormFields form_parse(std::string_view body) {
  FormFields fields;
  std::size_t start = 0;
  while (start <= body.size()) {
    // Without a further "&" the piece runs to the end, and start then passes body.size(), which
    // ends the loop. "a=1&&b" gives a with "1" and b with an empty value.
    const std::size_t amp = std::min(body.find('&', start), body.size());
    const std::string_view piece = body.substr(start, amp - start);
    start = amp + 1;
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    fields.emplace_back(form_decode(piece.substr(0, eq)),
                        eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1)));
  }
  return fields;
}

}  // namespace pallacor::util
