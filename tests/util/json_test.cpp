#include "util/json.h"

#include <gtest/gtest.h>

namespace pallacor::util {
namespace {

TEST(JsonOrders, GenericValuesSortByBytesRecordsKeepTheirOrder) {
  JsonValue value;
  value["z"] = 1;
  value["\xc3\xa9"] = 2;  // é sorts after every ASCII name
  value["B"] = 3;
  value["a"] = JsonValue::object({{"y", true}, {"x", nullptr}});
  EXPECT_EQ(to_text(value), R"({"B":3,"a":{"x":null,"y":true},"z":1,"é":2})");

  JsonRecord record;
  record["z"] = 1;
  record["\xc3\xa9"] = 2;
  record["B"] = 3;
  EXPECT_EQ(to_text(record), R"({"z":1,"é":2,"B":3})");
}

TEST(JsonText, EscapesOnlyWhatJsonRequires) {
  JsonValue v = std::string("q\"b\\s/\n\t\x01\x7f\xc3\xbc\xf0\x9f\x98\x80");
  EXPECT_EQ(to_text(v), "\"q\\\"b\\\\s/\\n\\t\\u0001\x7f\xc3\xbc\xf0\x9f\x98\x80\"");
  std::string out = "x";
  write_json_string("a\"\x1f", out);
  EXPECT_EQ(out, "x\"a\\\"\\u001f\"");
  // Broken UTF-8 does not make writing fail.
  EXPECT_EQ(to_text(JsonValue(std::string("a\xff"))), "\"a\xef\xbf\xbd\"");
}

TEST(JsonText, PrettyFormUsesTwoBlanks) {
  JsonValue v = {{"b", JsonValue::array()}, {"a", {{"c", 1.5}}}};
  EXPECT_EQ(to_pretty_text(v), "{\n  \"a\": {\n    \"c\": 1.5\n  },\n  \"b\": []\n}");
}

}  // namespace
}  // namespace pallacor::util
