// The public-address check on arbitrary bytes (the gateway's answer): it
// never crashes, and whatever it accepts is a dotted IPv4 address in the
// one canonical spelling the system's own formatter gives it back in.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "wan_ip/public_ipv4.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!pallacor::wan_ip::is_public_ipv4(text)) return 0;
  in_addr address{};
  if (std::strlen(text.c_str()) != text.size()) __builtin_trap();  // a NUL byte was let through
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) __builtin_trap();
  char back[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &address, back, sizeof back) || text != back) __builtin_trap();
  return 0;
}
