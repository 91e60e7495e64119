// The strict readers of the gateway's answer records, fed the same body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ccd/wire_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pallacor::ccd;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)read_record<Session>(body);
  (void)read_record<DiagResponse>(body);
  (void)read_record<ConfigResponse>(body);
  (void)read_record<ServerPreflight>(body);
  if (auto list = read_record<DeviceList>(body)) {
    std::string out;
    for (const auto& d : list->devices) write_device(d, out);
  }
  (void)read_record<WireList>(body);
  return 0;
}
