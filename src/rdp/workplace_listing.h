// Recording the outcome of a workplace listing in the workplace list state:
// the validated entries, the gateway's "no workplaces" (section hidden, cache
// deleted) or the failure (state kept, error noted), with the clean-up of
// cache entries that the listing no longer names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rdp/rdp_state.h"
#include "rdp/wire_file.h"
#include "util/expected.h"

namespace pallacor::rdp {

// The listing as the gateway client read it.
struct ListingAnswer {
  std::vector<std::string> tenants;
  std::vector<WireFile> files;
};

// A listing, none for the gateway's 404 ("no workplaces"), or its error text.
using ListingOutcome = Expected<std::optional<ListingAnswer>>;

// {"available", "tenants", "files"} of the state, members in this order.
std::string rdp_list_result_json(const RdpInner& state);

// Blocking; the caller holds the cache lock. Under the state lock: refuses
// with "auth.not_authenticated" when the generation is no longer
// `generation` (a sign-out reset the state meanwhile), otherwise records
// `outcome` and answers the list result, or the outcome's error.
Expected<std::string> record_listing(RdpShared& shared, const std::filesystem::path& cache_dir,
                                     std::uint64_t generation, const ListingOutcome& outcome);

}  // namespace pallacor::rdp
