#include "brand/product_name.h"

#include "brand/load_brand.h"

namespace pallacor::brand {

const std::string& product_name() {
  // Start-up has already loaded the same text, so this cannot fail in
  // practice; a malformed text would stop the process like start-up does.
  static const std::string name = brand::load_brand().product.name;
  return name;
}

}  // namespace pallacor::brand
