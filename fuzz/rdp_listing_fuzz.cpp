// The workplace listing (arbitrary bytes from the gateway), read as the
// gateway client reads it and validated: it never crashes, and what it keeps
// holds the promises the cache and the interface rely on: names that pass
// the name rules (so they are safe as folder and file names), sizes within
// the limit, lower-case SHA-256 texts, no tenant/file twice ignoring case,
// display texts without control characters, and every entry's tenant kept.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ccd/wire_records.h"
#include "rdp/listing_validation.h"
#include "rdp/workplace_names.h"

using namespace pallacor;

namespace {

bool clean(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return false;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9f) return false;
  }
  return true;
}

bool lower_hex64(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string folded(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto listing = ccd::read_record<ccd::WireList>(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!listing) return 0;
  const auto v = rdp::validate_listing(listing->tenants, listing->files);
  if (!v.available) __builtin_trap();
  if (v.dropped + v.files.size() > listing->tenants.size() + listing->files.size()) __builtin_trap();
  for (std::size_t i = 0; i < v.tenants.size(); ++i) {
    if (!rdp::is_valid_tenant(v.tenants[i])) __builtin_trap();
    for (std::size_t j = 0; j < i; ++j)
      if (v.tenants[j] == v.tenants[i]) __builtin_trap();
  }
  for (std::size_t i = 0; i < v.files.size(); ++i) {
    const auto& f = v.files[i];
    if (!rdp::is_valid_tenant(f.tenant) || !rdp::is_valid_rdp_file_name(f.file)) __builtin_trap();
    if (f.size > rdp::kRdpFileMaxBytes || !lower_hex64(f.sha256) || !clean(f.name)) __builtin_trap();
    for (const auto* o : {&f.modified, &f.gateway, &f.target})
      if (*o && !clean(**o)) __builtin_trap();
    if (std::find(v.tenants.begin(), v.tenants.end(), f.tenant) == v.tenants.end()) __builtin_trap();
    for (std::size_t j = 0; j < i; ++j)
      if (v.files[j].tenant == f.tenant && folded(v.files[j].file) == folded(f.file)) __builtin_trap();
  }
  return 0;
}
