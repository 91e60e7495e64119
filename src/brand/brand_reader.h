// Strict reading of the brand text into a BrandConfig: RFC 8259 JSON with
// nothing but white space after the object; keys matched exactly (letter
// case included); unknown keys skipped with their values; a key given twice
// in one object, a missing required key or a value of the wrong type is a
// fault. The fault's description ends with " at line L column C", where
// reading stopped (util/json_reader.h counts the columns).
#pragma once

#include <string_view>

#include "brand/brand_config.h"
#include "util/expected.h"

namespace pallacor::brand {

// Descriptions read like:
//   duplicate field `realm` at line 9 column 11
//   missing field `product` at line 42 column 1
//   invalid type: null, expected a string at line 30 column 18
//   invalid type: string, expected struct DnsConfig at line 3 column 10
//   auth.acrValues "a,b": only A-Z a-z 0-9 : . _ - and spaces at line 14 column 23
Expected<BrandConfig> read_brand(std::string_view text);

}  // namespace pallacor::brand
