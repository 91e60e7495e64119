// The brand's product name, for places without a BrandConfig at hand (tray
// tooltip, loopback error page). Read once per process from the compiled-in
// brand.
#pragma once

#include <string>

namespace pallacor::brand {

const std::string& product_name();

}  // namespace pallacor::brand
