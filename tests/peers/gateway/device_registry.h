// The gateway double's registry of the user's devices: each device as it
// described itself (the "X-Device" header or the certificate request's
// "device"), known by the key that signs its DPoP proofs, with the times the
// double first and last saw it. No I/O; the double keeps one behind its lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pallacor::peers {

// What a client says about its device.
struct DeviceDescription {
  std::string machine_id;  // "" when the client sent none
  std::string name;
  std::string platform;
  std::string key_protection;
};

// The description in `value` (the object form, or the header's JSON text
// parsed); none when a member is missing, not text or longer than the
// registry keeps.
std::optional<DeviceDescription> read_device_description(const nlohmann::json& value);

class DeviceRegistry {
 public:
  using Clock = std::chrono::system_clock;

  explicit DeviceRegistry(std::size_t capacity) : capacity_(capacity) {}

  // The device that signs with `key` describes itself: the entry of that key,
  // else of the same machine (which then signs with `key`), else a new one;
  // a full registry makes room by dropping the device seen longest ago.
  // Returns the device's slug.
  std::string describe(const std::string& key, const DeviceDescription& description, Clock::time_point now);
  // A call signed with `key`: its device, if known, was seen now.
  void seen(const std::string& key, Clock::time_point now);
  void remove(const std::string& slug);

  // Whether any device ever described itself: until then the double answers
  // its example list.
  bool used() const { return next_ > 1; }
  // The "/api/devices" answer for the client that signs with `key`.
  nlohmann::json list(const std::string& key) const;

 private:
  struct Entry {
    std::string slug;
    std::string key;
    DeviceDescription description;
    Clock::time_point first_seen;
    Clock::time_point last_seen;
  };

  std::size_t capacity_;
  std::vector<Entry> entries_;  // in the order the devices came
  long next_ = 1;
};

}  // namespace pallacor::peers
