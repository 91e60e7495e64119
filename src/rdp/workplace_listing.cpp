/*
 * Turns the outcome of one listing request into list state, cache clean-up and the JSON answer,
 * with the state mutex held throughout. An outcome of an older generation is refused before
 * anything changes, and a failure touches only the status and the error text. A 404 empties the
 * lists and deletes the cache. A listing is validated first, and that result drives both the
 * removal of stale entries and the stored state, from which the answer is then built.
 */
#include "rdp/workplace_listing.h"

#include <mutex>

#include "lib/log.h"
#include "rdp/listing_validation.h"
#include "rdp/workplace_cache.h"
#include "util/json.h"

namespace pallacor::rdp {
namespace {

auto logger() { return log::target("zelvo_gateway_lib::rdp"); }

// A missing value becomes JSON null, so the member is present in each file object.
util::JsonRecord optional_text(const std::optional<std::string>& v) {
  return v ? util::JsonRecord(*v) : util::JsonRecord(nullptr);
}

}  // namespace

std::string rdp_list_result_json(const RdpInner& state) {
  util::JsonRecord files = util::JsonRecord::array();
  for (const auto& f : state.files) {
    util::JsonRecord o = util::JsonRecord::object();
    o["tenant"] = f.tenant;
    o["file"] = f.file;
    o["name"] = f.name;
    o["size"] = f.size;
    o["sha256"] = f.sha256;
    o["modified"] = optional_text(f.modified);
    o["gateway"] = optional_text(f.gateway);
    o["target"] = optional_text(f.target);
    files.push_back(std::move(o));
  }
  util::JsonRecord result = util::JsonRecord::object();
  result["available"] = state.available;
  result["tenants"] = state.tenants;
  result["files"] = std::move(files);
  return util::to_text(result);
}

Expected<std::string> record_listing(RdpShared& shared, const std::filesystem::path& cache_dir,
                                     std::uint64_t generation, const ListingOutcome& outcome) {
  std::lock_guard lock(shared.mutex);
  auto& s = shared.state;
  if (s.generation != generation) return unexpected("auth.not_authenticated");

  if (!outcome) {
    logger()->warn("[rdp] list failed: {}", outcome.error());
    s.status = RdpListStatus::Error;
    s.last_error = outcome.error();
    return unexpected(outcome.error());
  }
  // The outcome has two layers: the request succeeded, but the optional inside it holds no
  // listing.
  if (!*outcome) {
    logger()->info("[rdp] server has no RDP files (404) -- section hidden");
    s.tenants.clear();
    s.files.clear();
    s.available = false;
    s.status = RdpListStatus::Unavailable;
    s.last_error.reset();
    s.dropped_invalid = 0;
    delete_rdp_cache(cache_dir);
    return rdp_list_result_json(s);
  }

  auto validated = validate_listing((*outcome)->tenants, (*outcome)->files);
  if (validated.dropped > 0) {
    logger()->warn("[rdp] {} list entr(y/ies) dropped: name, hash or size against the rules", validated.dropped);
  }
  // This must come before the moves below: they take the names out of `validated`, and a clean-up
  // after them would treat listed files as stale.
  const std::size_t stale = remove_stale_cache_entries(cache_dir, validated);
  logger()->info("[rdp] list: {} file(s) for {} tenant(s), {} stale cache entr(y/ies) removed", validated.files.size(),
                 validated.tenants.size(), stale);
  s.tenants = std::move(validated.tenants);
  s.files = std::move(validated.files);
  s.available = true;
  s.status = RdpListStatus::Ok;
  s.last_error.reset();
  s.dropped_invalid = validated.dropped;
  return rdp_list_result_json(s);
}

}  // namespace pallacor::rdp
