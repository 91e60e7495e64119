#include "lib/server_text.h"

namespace pallacor::lib {

std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < max_chars && pos < text.size(); ++count) {
    ++pos;  // the lead byte (or a stray byte)
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return text.substr(0, pos);
}

std::string_view cut_server_text(std::string_view text) { return first_chars(text, kServerTextMaxChars); }

}  // namespace pallacor::lib
