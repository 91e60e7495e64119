/*
 * Opens the device key on first use and hands the same object, or the same error text, to later
 * callers. The result sits in a three-state variant (nothing yet, key, error) that only a deletion
 * empties, and a failed deletion sets a flag that makes the next opening create a key. The event
 * sink runs while the cache lock is held during an opening, so it must not call back into the
 * opening or deletion. The fallback note has its own lock, taken inside the cache lock and never
 * the other way round.
 */
#include "device_key/device_key_cache.h"

#include "device_key/stored_device_key.h"
#include "lib/log.h"

namespace pallacor::device_key {

namespace ks = platform::keystore;

namespace {

constexpr std::string_view kLogTarget = "zelvo_gateway_lib::device_key";
constexpr std::string_view kKindDeviceKey = "device_key";
constexpr std::string_view kKindTpm = "tpm";

}  // namespace

Expected<std::unique_ptr<DeviceKey>> open_or_create_device_key(ks::KeyStorage& storage, std::string_view key_name,
                                                               bool force_new,
                                                               const std::function<void(std::string)>& note_fallback) {
  if (!force_new) {
    // An error other than "not found" stops here: trying the other store
    // would hide a broken key behind a new one.
    for (auto provider : {ks::ProviderKind::platform, ks::ProviderKind::software}) {
      // A missing key moves on to the software store; any other error ends the whole call.
      auto opened = open_stored_device_key(storage, provider, key_name, /*create=*/false);
      if (opened) return std::move(*opened);
      if (!opened.error().not_found) return unexpected(std::move(opened.error().text));
    }
  }
  // Reached when neither store has the key, or when the lookup was skipped because an undeleted
  // old key would be found again.
  auto in_tpm = open_stored_device_key(storage, ks::ProviderKind::platform, key_name, /*create=*/true);
  if (in_tpm) return std::move(*in_tpm);
  // Reported before the software attempt, because the error returned below carries only the
  // software store's text.
  note_fallback("no TPM key (" + in_tpm.error().text + "), using the software key store");
  auto in_software = open_stored_device_key(storage, ks::ProviderKind::software, key_name, /*create=*/true);
  if (in_software) return std::move(*in_software);
  return unexpected(std::move(in_software.error().text));
}

DeviceKeyCache::DeviceKeyCache(ks::KeyStorage& storage, ks::TpmDeviceQuery& tpm, KeyEventSink events,
                               std::string key_name)
    : storage_(storage), tpm_(tpm), events_(std::move(events)), key_name_(std::move(key_name)) {}

Expected<std::shared_ptr<DeviceKey>> DeviceKeyCache::shared_device_key() {
  std::lock_guard lock(cache_mu_);
  if (auto* key = std::get_if<std::shared_ptr<DeviceKey>>(&cache_)) return *key;
  // A failed opening is not retried: the same text comes back until a deletion empties the cache.
  if (auto* error = std::get_if<std::string>(&cache_)) return unexpected(*error);

  const TpmInfo tpm = tpm_info();
  log::target(kLogTarget)->info("[device_key] TPM: {} {}", tpm.version, tpm.platform.value_or(""));
  events_(kKindTpm, tpm.version);

  auto opened = open_or_create_device_key(storage_, key_name_, force_new_.load(),
                                          [this](std::string note) { note_key_fallback(std::move(note)); });
  if (!opened) {
    events_(kKindDeviceKey, "unavailable: " + opened.error());
    cache_ = opened.error();
    return unexpected(std::move(opened.error()));
  }
  std::shared_ptr<DeviceKey> key = std::move(*opened);
  // Cleared only after a key was opened, so a failed creation leaves the demand for a new key
  // standing.
  force_new_.store(false);
  events_(kKindDeviceKey, std::string(key_protection_name(key->protection())));
  cache_ = key;
  return key;
}

void DeviceKeyCache::delete_device_key() {
  std::variant<std::monostate, std::shared_ptr<DeviceKey>, std::string> content;
  {
    std::lock_guard lock(cache_mu_);
    // The swap leaves the cache empty, which also forgets a kept error and lets the next call try
    // again.
    content.swap(cache_);
  }
  // The cache lock is released before the key's own lock is taken.
  if (auto* key = std::get_if<std::shared_ptr<DeviceKey>>(&content)) {
    auto deleted = (*key)->delete_key();
    if (!deleted) {
      log::target(kLogTarget)->warn("[device_key] delete failed ({}), the next key replaces it", deleted.error());
      force_new_.store(true);
      events_(kKindDeviceKey, "delete failed: " + deleted.error());
      return;
    }
  }
  events_(kKindDeviceKey, "deleted (device removed)");
}

void DeviceKeyCache::note_key_fallback(std::string text) {
  log::target(kLogTarget)->warn("[device_key] {}", text);
  events_(kKindDeviceKey, "fallback: " + text);
  std::lock_guard lock(note_mu_);
  fallback_note_ = std::move(text);
}

std::optional<std::string> DeviceKeyCache::key_fallback_note() const {
  // Reading the note takes only this lock, so it need not wait for a slow first opening.
  std::lock_guard lock(note_mu_);
  return fallback_note_;
}

// The qualified name reaches the free function, which this member would otherwise hide.
TpmInfo DeviceKeyCache::tpm_info() { return device_key::tpm_info(tpm_); }

}  // namespace pallacor::device_key
