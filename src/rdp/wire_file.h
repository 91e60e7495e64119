// One workplace entry of the gateway's listing. The gateway client reads it
// from the wire; the workplace list state keeps validated copies of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pallacor::rdp {

struct WireFile {
  std::string tenant;
  std::string file;
  std::string name;        // default empty
  std::uint64_t size = 0;  // bytes
  std::string sha256;      // default empty; 64 lower-case hex digits once validated
  std::optional<std::string> modified;
  std::optional<std::string> gateway;
  std::optional<std::string> target;

  friend bool operator==(const WireFile&, const WireFile&) = default;
};

}  // namespace pallacor::rdp
