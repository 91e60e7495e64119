// Loading the brand compiled into the executable. A brand text that cannot
// be read stops the process before anything else starts: there is no
// fallback brand and no setting that overrides it.
#pragma once

#include <string_view>

#include "brand/brand_config.h"
#include "util/expected.h"

namespace pallacor::brand {

// The start of the fatal message; ": " and the reader's fault follow.
inline constexpr std::string_view kMalformedBrandMessage =
    "embedded brand.json is malformed \u2014 fix brands/zelvo/brand.json and rebuild";

// The compiled-in brand text (brands/zelvo/brand.json).
std::string_view embedded_brand_text();

// Reads `text`; the error is the whole fatal message.
Expected<BrandConfig> load_brand_from(std::string_view text);

// Reads the compiled-in text afresh on every call; a fault stops the process.
BrandConfig load_brand();

}  // namespace pallacor::brand
