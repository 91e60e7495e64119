/*
 * Three command bodies that answer with JSON text or an error text. Listing and removal share one
 * helper that runs the registry request through with_token_refresh, which supplies the token and
 * scheme. Removal fetches the list first, looks the slug up in it, and deletes the local device
 * key only after the registry accepted the removal. The info command makes no registry request and
 * runs its key lookup on the blocking pool.
 */
#include "commands/devices/device_commands.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation as mismatched
// with its allocation; both come from asio's own frame allocator.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "ccd/device_registry.h"
#include "auth/with_token_refresh.h"
#include "lib/coded_error.h"
#include "runtime/spawn_blocking.h"
#include "util/json.h"

namespace pallacor::commands::devices {

namespace {

// Hands over a callable, not a started request, because the token and scheme are known only inside
// with_token_refresh. A coroutine lambda's captures live in the closure, not in the coroutine
// frame, so the closure must outlive the awaitable it returns; moving it into the helper passes
// that duty on.
boost::asio::awaitable<Expected<ccd::DeviceList>> list(std::shared_ptr<auth::SharedAuthManager> auth,
                                                       std::shared_ptr<ccd::CcdClient> ccd) {
  auto call = [ccd](std::string token, std::string scheme) -> boost::asio::awaitable<Expected<ccd::DeviceList>> {
    co_return co_await ccd::list_devices(*ccd, token, scheme);
  };
  co_return co_await auth::with_token_refresh(std::move(auth), std::move(call));
}

}  // namespace

std::string write_device_list(const ccd::DeviceList& list) {
  // Built by hand to keep the member order fixed. An empty list with limit 5 and no allowlist
  // state gives {"devices":[],"limit":5,"allowlistActive":null}.
  std::string out = "{\"devices\":[";
  for (std::size_t i = 0; i < list.devices.size(); ++i) {
    if (i) out += ',';
    ccd::write_device(list.devices[i], out);
  }
  out += "],\"limit\":";
  out += list.limit ? std::to_string(*list.limit) : "null";
  out += ",\"allowlistActive\":";
  // Three states: an unset flag becomes null and stays distinct from a reported false.
  out += list.allowlist_active ? (*list.allowlist_active ? "true" : "false") : "null";
  out += '}';
  return out;
}

std::string write_device_info(const device_key::DeviceInfo& info) {
  util::JsonRecord r;
  r["name"] = info.name;
  // An absent value is written as null, so the member is present either way.
  r["keyProtection"] = info.key_protection ? util::JsonRecord(*info.key_protection) : util::JsonRecord(nullptr);
  r["error"] = info.error ? util::JsonRecord(*info.error) : util::JsonRecord(nullptr);
  return util::to_text(r);
}

boost::asio::awaitable<Expected<std::string>> devices_list(std::shared_ptr<auth::SharedAuthManager> auth,
                                                           std::shared_ptr<ccd::CcdClient> ccd, const CommandEnv&) {
  auto listed = co_await list(std::move(auth), std::move(ccd));
  if (!listed) co_return unexpected(std::move(listed).error());
  co_return write_device_list(*listed);
}

boost::asio::awaitable<Expected<std::string>> device_remove(std::string slug,
                                                            std::shared_ptr<auth::SharedAuthManager> auth,
                                                            std::shared_ptr<ccd::CcdClient> ccd,
                                                            const CommandEnv& env) {
  // Both pointers are copied here, not moved, since the removal below needs them again.
  auto listed = co_await list(auth, ccd);
  if (!listed) co_return unexpected(std::move(listed).error());
  // Only a listed slug is ever sent: the removal cannot be pointed at an
  // entry the registry does not show.
  const auto entry = std::find_if(listed->devices.begin(), listed->devices.end(),
                                  [&](const ccd::Device& d) { return d.slug == slug; });
  if (entry == listed->devices.end()) co_return unexpected(std::string("devices.not_registered"));
  // Taken from the list fetched before the removal, while the entry is still in it; it decides
  // both the key deletion and the answer.
  const bool current = entry->current;

  auto call = [ccd, slug](std::string token, std::string scheme) -> boost::asio::awaitable<Expected<void>> {
    co_return co_await ccd::remove_device(*ccd, token, scheme, slug);
  };
  auto removed = co_await auth::with_token_refresh(std::move(auth), std::move(call));
  if (!removed) co_return unexpected(std::move(removed).error());
  // Reached only after a successful removal: a failed one has returned above, leaving the local
  // key in place.
  if (current) {
    // The gateway no longer knows this key; the next use makes a new one.
    if (env.delete_device_key)
      env.delete_device_key();
    else
      device_key::delete_device_key();
  }
  co_return std::string(current ? "true" : "false");
}

boost::asio::awaitable<Expected<std::string>> device_info(const CommandEnv& env) {
  // Opening the key may wait on the TPM: the blocking pool does it.
  std::function<device_key::DeviceInfo()> lookup = env.device_info;
  if (!lookup) lookup = [] { return device_key::lookup_device_info(); };
  auto info = co_await runtime::spawn_blocking(std::move(lookup));
  // Covers a failure of the blocking call itself. A problem the lookup reports in its own error
  // field still counts as success and reaches the interface as the "error" member.
  if (!info) co_return unexpected(lib::coded_error("devices.info_failed", info.error()));
  co_return write_device_info(*info);
}

}  // namespace pallacor::commands::devices
