#include "util/json_quick.h"

#include <gtest/gtest.h>

namespace pallacor::util {
namespace {

// Where the quick reader accepts a text, the full reader accepts it too and
// reads the same members.
void expect_full_reader_agrees(std::string_view text, const JsonQuickObject& quick) {
  auto full = read_json_tree(text);
  ASSERT_TRUE(full) << text << ": " << full.error().to_string();
  ASSERT_EQ(full->members().size(), quick.members().size()) << text;
  for (std::size_t i = 0; i < quick.members().size(); ++i) {
    const JsonQuickMember& q = quick.members()[i];
    const JsonMember& f = full->members()[i];
    EXPECT_EQ(q.name, f.name) << text;
    EXPECT_EQ(q.kind, f.value.kind()) << text << " " << f.name;
    switch (q.kind) {
      case JsonKind::kString:
        EXPECT_EQ(q.text, f.value.string()) << text;
        break;
      case JsonKind::kInteger:
        EXPECT_EQ(q.integer, f.value.integer()) << text;
        EXPECT_EQ(q.number(), f.value.number()) << text;
        break;
      case JsonKind::kUnsigned:
        EXPECT_EQ(q.unsigned_integer, f.value.unsigned_integer()) << text;
        EXPECT_EQ(q.number(), f.value.number()) << text;
        break;
      default:
        EXPECT_EQ(read_json_value(q.text).value(), f.value.to_value()) << text;
        break;
    }
  }
}

std::string nested(std::size_t depth) {
  return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

std::string with_members(std::size_t count) {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) text += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

TEST(JsonQuickReader, AcceptsOnlyWhatTheFullReaderReadsTheSame) {
  struct Case {
    std::string text;
    bool quick;
  };
  const Case cases[] = {
      {R"({"alg":"RS256","kid":"k1","typ":"JWT"})", true},
      {" \n{ \"a\" : [ \"x\" , 1 , [] ] , \"b\" : { \"c\" : null, \"d\": {} } , \"n\" : -12 , \"t\" : true , \"f\" : "
       "false }\r\n",
       true},
      {"{}", true},
      {"{\"name\":\"Zo\xc3\xab \xe5\x90\x8d \xf0\x9f\x98\x80 \x7f\"}", true},
      {R"({"zero":-0,"max":999999999999999999,"min":-999999999999999999})", true},
      {nested(32), true},
      {with_members(JsonQuickObject::kMaxMembers), true},
      // Valid, but for the full reader to read.
      {R"({"a":"x\"y"})", false},
      {R"({"a\u0062":1})", false},
      {R"({"a":1.5})", false},
      {R"({"a":1e3})", false},
      {R"({"a":1234567890123456789})", false},
      {nested(33), false},
      {with_members(JsonQuickObject::kMaxMembers + 1), false},
      {"[1]", false},
      {"\"text\"", false},
      // Invalid.
      {R"({"a":1,"a":2})", false},
      {R"({"o":{"a":1,"a":2}})", false},
      {R"({"o":[{"a":1,"a":2}]})", false},
      {R"({"a":0123})", false},
      {R"({"a":-})", false},
      {R"({"a":1,})", false},
      {R"({"a":[1,]})", false},
      {R"({"a" 1})", false},
      {R"({"a":tru})", false},
      {R"({"a":nul})", false},
      {R"({"a":"unterminated)", false},
      {R"({"a":1} x)", false},
      {std::string("{\"a\":1}\0", 8), false},
      {std::string("{\"a\":\"x\0y\"}", 11), false},
      {"{\"a\":\"tab\there\"}", false},
      {"\xef\xbb\xbf{}", false},
      {"{\"a\":\"\xc0\xaf\"}", false},          // overlong
      {"{\"a\":\"\xed\xa0\x80\"}", false},      // surrogate
      {"{\"a\":\"\xf4\x90\x80\x80\"}", false},  // beyond U+10FFFF
      {"{\"a\":\"\xe2\x82\"}", false},          // cut short
      {"{\"a\":\"\x80\"}", false},              // lone continuation byte
      {"", false},
  };
  for (const auto& c : cases) {
    const auto quick = quick_read_json_object(c.text);
    EXPECT_EQ(quick.has_value(), c.quick) << c.text;
    if (quick) expect_full_reader_agrees(c.text, *quick);
  }
}

TEST(JsonQuickReader, StringElementsOfAnArray) {
  const auto object =
      quick_read_json_object(R"({"g":[ "a" , "b c, ]" ],"e":[],"mixed":["a",1],"inner":[["a"]],"s":"x"})");
  ASSERT_TRUE(object);
  EXPECT_EQ(quick_string_elements(*object->find("g")), (std::vector<std::string>{"a", "b c, ]"}));
  EXPECT_EQ(quick_string_elements(*object->find("e")), std::vector<std::string>{});
  EXPECT_FALSE(quick_string_elements(*object->find("mixed")));
  EXPECT_FALSE(quick_string_elements(*object->find("inner")));
  EXPECT_FALSE(quick_string_elements(*object->find("s")));
  EXPECT_EQ(object->find("absent"), nullptr);
}

}  // namespace
}  // namespace pallacor::util
