// The brand's JSON form for the interface (`get_brand`): compact, members in
// declaration order, optional members left out when absent. The device
// section has no member: the machine-identifier key never leaves the core.
#pragma once

#include <string>

#include "brand/brand_config.h"

namespace pallacor::brand {

std::string serialize_brand(const BrandConfig& brand);

}  // namespace pallacor::brand
