/*
 * Joins an error code and its trimmed detail: "vpn.lost" with " no reply " gives "vpn.lost: no
 * reply".
 */
#include "lib/coded_error.h"

#include "util/trim.h"

namespace pallacor::lib {

std::string coded_error_text(std::string_view code, std::string_view detail) {
  const std::string_view trimmed = util::trim_white_space(detail);
  std::string out(code);
  if (trimmed.empty()) return out;
  out += ": ";
  out += trimmed;
  return out;
}

}  // namespace pallacor::lib
