// Percent-encoding and -decoding of URL components, with the encode sets
// of the WHATWG URL Standard.
#pragma once

#include <string>
#include <string_view>

namespace pallacor::util {

enum class PercentEncodeSet {
  kC0Control,     // C0 controls and every byte above 0x7E
  kFragment,      // C0 control + space " < > `
  kQuery,         // C0 control + space " # < >
  kSpecialQuery,  // query + '
  kPath,          // query + ? ^ ` { }
  kUserinfo,      // path + / : ; = @ [ \ ] |
};

bool in_percent_encode_set(unsigned char byte, PercentEncodeSet set);

// Appends `bytes`, each byte in `set` written as "%" and two upper-case hex
// digits. A "%" already in the text is left as it is.
void percent_encode(std::string_view bytes, PercentEncodeSet set, std::string& out);
std::string percent_encode(std::string_view bytes, PercentEncodeSet set);

// Replaces each "%" followed by two hex digits by that byte; every other
// byte, a "%" without two hex digits included, stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace pallacor::util
