// The demo client's brand (brands/demo/brand.json.in with the demo's ports):
// this definition takes the place of the product's brand text in the demo
// executable (see src/brand/embedded_brand_text.cpp).
#include "brand/load_brand.h"
#include "embedded/demo_brand_json.h"

namespace pallacor::brand {

std::string_view embedded_brand_text() { return embedded::demo_brand_json; }

}  // namespace pallacor::brand
