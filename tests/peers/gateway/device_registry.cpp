/*
 * Keeps a small list of devices in memory and renders it as JSON. A description parsed by
 * read_device_description is taken whole or not at all; describe then files it by key or by
 * machine and hands out the slug, while seen only refreshes the time of a known key. Updates
 * happen in place and new entries go to the end, so the list stays in order of arrival. Nothing
 * here locks, so the owner must serialize calls.
 */
#include "device_registry.h"

#include <algorithm>
#include <ctime>

namespace pallacor::peers {
namespace {

// Longer texts are not a device description this double keeps.
constexpr std::size_t kMaxMemberBytes = 256;

// Absent, non-text and overlong members all give the same empty result. The limit counts bytes,
// not characters: 256 pass, 257 do not, and an empty text passes.
std::optional<std::string> text_member(const nlohmann::json& value, const char* name) {
  const auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  auto text = it->get<std::string>();
  if (text.size() > kMaxMemberBytes) return std::nullopt;
  return text;
}

// "2026-01-02T03:04:05Z".
std::string utc_text(DeviceRegistry::Clock::time_point t) {
  const std::time_t seconds = DeviceRegistry::Clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

}  // namespace

std::optional<DeviceDescription> read_device_description(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto name = text_member(value, "name");
  auto platform = text_member(value, "platform");
  auto key_protection = text_member(value, "key_protection");
  if (!name || !platform || !key_protection) return std::nullopt;
  std::string machine_id;
  // A missing machine_id is fine and stays "", but one that is present and malformed rejects the
  // whole description.
  if (value.contains("machine_id")) {
    auto id = text_member(value, "machine_id");
    if (!id) return std::nullopt;
    machine_id = std::move(*id);
  }
  return DeviceDescription{std::move(machine_id), std::move(*name), std::move(*platform), std::move(*key_protection)};
}

std::string DeviceRegistry::describe(const std::string& key, const DeviceDescription& description,
                                     Clock::time_point now) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  // An empty machine_id must not be compared, or all devices that sent none would match one
  // another and share a slug.
  if (it == entries_.end() && !description.machine_id.empty()) {
    it = std::find_if(entries_.begin(), entries_.end(),
                      [&](const Entry& e) { return e.description.machine_id == description.machine_id; });
  }
  if (it == entries_.end()) {
    if (entries_.size() >= capacity_) {
      entries_.erase(std::min_element(entries_.begin(), entries_.end(),
                                      [](const Entry& a, const Entry& b) { return a.last_seen < b.last_seen; }));
    }
    // The counter only grows, so a slug is not given out again after a removal, and used() can
    // tell from it that a device once came.
    entries_.push_back({"d" + std::to_string(next_++), key, description, now, now});
    return entries_.back().slug;
  }
  // The slug and first_seen stay, so a device that changes its key remains the same entry.
  it->key = key;
  it->description = description;
  it->last_seen = now;
  return it->slug;
}

void DeviceRegistry::seen(const std::string& key, Clock::time_point now) {
  for (auto& e : entries_)
    if (e.key == key) e.last_seen = now;
}

void DeviceRegistry::remove(const std::string& slug) {
  std::erase_if(entries_, [&](const Entry& e) { return e.slug == slug; });
}

nlohmann::json DeviceRegistry::list(const std::string& key) const {
  auto devices = nlohmann::json::array();
  for (const auto& e : entries_) {
    devices.push_back({{"slug", e.slug},
                       {"name", e.description.name},
                       {"platform", e.description.platform},
                       {"key_protection", e.description.key_protection},
                       {"warning", false},
                       {"first_seen", utc_text(e.first_seen)},
                       {"last_seen", utc_text(e.last_seen)},
                       {"current", e.key == key},
                       {"allowed", true}});
  }
  return {{"devices", devices}, {"limit", 3}, {"allowlist_active", false}};
}

}  // namespace pallacor::peers
