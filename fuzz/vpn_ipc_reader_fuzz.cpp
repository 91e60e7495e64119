// Arbitrary bytes from the service through the pipe reader's framing, the
// line routing and every record reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vpn_ipc/incoming_line.h"
#include "vpn_ipc/line_framer.h"
#include "vpn_ipc/records.h"

using namespace pallacor::vpn_ipc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first byte picks the read size, so line feeds fall on and across
  // read boundaries.
  std::size_t chunk = 1;
  if (!bytes.empty()) {
    chunk = 1 + static_cast<std::uint8_t>(bytes[0]) % 64;
    bytes.remove_prefix(1);
  }
  LineFramer framer;
  while (!bytes.empty()) {
    const std::string_view read = bytes.substr(0, chunk);
    bytes.remove_prefix(read.size());
    if (!framer.append(read)) break;
    while (auto raw = framer.next_line()) {
      IncomingLine line = read_incoming_line(*raw);
      if (line.reply && line.reply->data) {
        (void)read_hello_reply(*line.reply->data);
        (void)read_vpn_stats(*line.reply->data);
        (void)read_vpn_conn_info(*line.reply->data);
      }
    }
  }
  return 0;
}
