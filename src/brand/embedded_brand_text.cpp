// The product's brand text, in an object file of its own: an executable
// built for another brand (the demo client) links its own definition of
// embedded_brand_text, and the linker then never takes this object from the
// library, since it takes a library's object only for a symbol that is still
// undefined.
#include "brand/load_brand.h"
#include "embedded/default_brand_json.h"

namespace pallacor::brand {

std::string_view embedded_brand_text() { return embedded::default_brand_json; }

}  // namespace pallacor::brand
