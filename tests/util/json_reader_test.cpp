#include "util/json_reader.h"

#include <gtest/gtest.h>

namespace pallacor::util {
namespace {

std::string fault(std::string_view text, const JsonReadOptions& options = {}) {
  auto r = read_json_tree(text, options);
  return r ? "ok" : r.error().to_string();
}

TEST(JsonReader, RefusesWhatStrictJsonForbidsWithThePlaceItStopped) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"{\"a\":1,\"a\":2}", "duplicate field `a` at line 1 column 10"},
      {"{\"a\":1}\n  x", "trailing characters at line 2 column 3"},
      {"{\"a\":1} {}", "trailing characters at line 1 column 9"},
      {"[1] 2", "trailing characters at line 1 column 5"},
      {"1-2", "trailing characters at line 1 column 2"},
      {std::string_view("{\"ok\":true}\0{\"ok\":false}", 25), "trailing characters at line 1 column 12"},
      {std::string_view("[1]\0", 4), "trailing characters at line 1 column 4"},
      {"-0.5e+3e", "trailing characters at line 1 column 8"},
      {"\xef\xbb\xbf{}", "byte order mark not allowed at line 1 column 1"},
      {"[1e400]", "number out of range at line 1 column 6"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault(c.text), c.expected) << c.text;

  // The parser's own descriptions, each with a position.
  const std::string_view syntax[] = {
      "",     "  ",   "{",     "{\"a\":1,}", "[1,]",       "// c\n{}",      "{\"a\" 1}",   "{'a':1}",   "[01]",
      "[1.]", "[+1]", "[NaN]", "[\"a\nb\"]", "[\"\xff\"]", "[\"\\ud800\"]", "{\"a\":tru}", "[\"\\x\"]", "[1]]",
  };
  for (auto text : syntax) {
    auto r = read_json_tree(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message.find("[json.exception"), std::string::npos) << r.error().message;
  }
  // The parser failed on reading the line break; it counts on the line it ends.
  EXPECT_EQ(fault("{\n  \"a\": tru\n}"), "syntax error while parsing value - invalid literal at line 2 column 11");
}

TEST(JsonReader, DuplicateMembersMayBeLeftToTheRecordReader) {
  auto tree = read_json_tree(R"({"x":{"a":1,"a":2},"x":3})", {.reject_duplicate_keys = false});
  ASSERT_TRUE(tree) << tree.error().to_string();
  ASSERT_EQ(tree->members().size(), 2u);
  EXPECT_EQ(tree->members()[0].value.members().size(), 2u);
  EXPECT_EQ(duplicate_field(tree->members()[1]).to_string(), "duplicate field `x` at line 1 column 22");
  EXPECT_EQ(tree->find("x")->kind(), JsonKind::kObject);
}

TEST(JsonReader, NestingIsBounded) {
  EXPECT_EQ(fault(std::string(128, '[') + std::string(128, ']')), "ok");
  EXPECT_EQ(fault(std::string(129, '[') + std::string(129, ']')), "recursion limit exceeded at line 1 column 129");
  // Far deeper text fails the same way instead of exhausting the stack.
  EXPECT_FALSE(read_json_tree(std::string(1'000'000, '[')));
}

TEST(JsonReader, EveryValueKnowsWhereItStandsInCharacters) {
  const std::string text = "{\n  \"n\u00e4me\": \"\u00fc\\\"x\",\n  \"list\": [true, -0, 12.5e1],\n  \"o\": {}\n}";
  auto tree = read_json_tree(text);
  ASSERT_TRUE(tree) << tree.error().to_string();
  EXPECT_EQ(tree->begin(), (JsonPos{1, 1}));
  EXPECT_EQ(tree->end(), (JsonPos{5, 1}));
  const auto& name = tree->members()[0];
  EXPECT_EQ(name.name, "n\u00e4me");
  EXPECT_EQ(name.name_end, (JsonPos{2, 8}));
  EXPECT_EQ(name.value.string(), "\u00fc\"x");
  EXPECT_EQ(name.value.begin(), (JsonPos{2, 11}));
  EXPECT_EQ(name.value.end(), (JsonPos{2, 16}));
  const auto& list = tree->find("list")->elements();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].end(), (JsonPos{3, 15}));
  EXPECT_EQ(list[1].kind(), JsonKind::kInteger);
  EXPECT_EQ(list[1].begin(), (JsonPos{3, 18}));
  EXPECT_EQ(list[2].kind(), JsonKind::kFloat);
  EXPECT_EQ(list[2].number_text(), "12.5e1");
  EXPECT_EQ(list[2].end(), (JsonPos{3, 27}));
  EXPECT_EQ(tree->find("o")->begin(), (JsonPos{4, 8}));
  EXPECT_EQ(missing_field(*tree, "product").to_string(), "missing field `product` at line 5 column 1");
  EXPECT_EQ(missing_field(*tree->find("o"), "x").to_string(), "missing field `x` at line 4 column 9");
}

TEST(JsonReader, TypedReadsTellNumberKindsAndRanges) {
  auto tree = read_json_tree(
      R"([4294967295, 4294967296, -1, 3.0, 1e3, 18446744073709551615, 18446744073709551616,
          -9223372036854775808, 9223372036854775808, null, "s", true, [], {}, -0])");
  ASSERT_TRUE(tree) << tree.error().to_string();
  const auto& v = tree->elements();
  auto u32 = [&](std::size_t i) {
    auto r = v[i].as_u32();
    return r ? std::to_string(*r) : r.error().message;
  };
  auto u64 = [&](std::size_t i) {
    auto r = v[i].as_u64();
    return r ? std::to_string(*r) : r.error().message;
  };
  auto i64 = [&](std::size_t i) {
    auto r = v[i].as_i64();
    return r ? std::to_string(*r) : r.error().message;
  };
  EXPECT_EQ(u32(0), "4294967295");
  EXPECT_EQ(u32(1), "invalid value: integer `4294967296`, expected an unsigned 32-bit integer");
  EXPECT_EQ(u32(2), "invalid value: integer `-1`, expected an unsigned 32-bit integer");
  EXPECT_EQ(u32(3), "invalid type: floating point `3.0`, expected an unsigned 32-bit integer");
  EXPECT_EQ(u32(4), "invalid type: floating point `1e3`, expected an unsigned 32-bit integer");
  EXPECT_EQ(u32(9), "invalid type: null, expected an unsigned 32-bit integer");
  EXPECT_EQ(u32(14), "0");
  EXPECT_EQ(u64(5), "18446744073709551615");
  EXPECT_EQ(u64(6), "invalid value: integer `18446744073709551616`, expected an unsigned 64-bit integer");
  EXPECT_EQ(i64(7), "-9223372036854775808");
  EXPECT_EQ(i64(8), "invalid value: integer `9223372036854775808`, expected a 64-bit integer");
  EXPECT_EQ(v[3].as_f64().value(), 3.0);

  EXPECT_EQ(v[9].as_string().error().to_string(), "invalid type: null, expected a string at line 2 column 57");
  EXPECT_EQ(v[10].as_bool().error().message, "invalid type: string, expected a boolean");
  EXPECT_EQ(v[11].as_string().error().message, "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(v[12].as_string().error().message, "invalid type: sequence, expected a string");
  // A container's fault points at its opening bracket.
  EXPECT_EQ(v[13].as_string().error().to_string(), "invalid type: map, expected a string at line 2 column 75");
}

TEST(JsonReader, GenericValueKeepsEveryKindAndSortsMembers) {
  auto v = read_json_value(R"({"b":[1,-2,2.5,"x",null,false],"a":{}})");
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(to_text(*v), R"({"a":{},"b":[1,-2,2.5,"x",null,false]})");
  EXPECT_TRUE((*v)["b"][0].is_number_unsigned());
  EXPECT_TRUE((*v)["b"][1].is_number_integer());
  EXPECT_FALSE(read_json_value(R"({"a":1,"a":1})"));
}

}  // namespace
}  // namespace pallacor::util
