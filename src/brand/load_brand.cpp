/*
 * Puts the fixed message in front of the reader's fault; load_brand_from returns that as an error,
 * while load_brand ends the process with it.
 */
#include "brand/load_brand.h"

#include "brand/brand_reader.h"
#include "lib/fatal_stop.h"

namespace pallacor::brand {

Expected<BrandConfig> load_brand_from(std::string_view text) {
  auto brand = read_brand(text);
  if (!brand) return unexpected(std::string(kMalformedBrandMessage) + ": " + brand.error());
  return brand;
}

BrandConfig load_brand() {
  auto brand = load_brand_from(embedded_brand_text());
  if (!brand) lib::fatal_stop(brand.error());
  return std::move(*brand);
}

}  // namespace pallacor::brand
