#include "util/form.h"

#include <gtest/gtest.h>

namespace pallacor::util {
namespace {

TEST(Form, EncodesBlanksAsPlusAndEverythingReservedAsEscapes) {
  EXPECT_EQ(form_encode("a b+c/=&?~*-._\xc3\xbc"), "a+b%2Bc%2F%3D%26%3F%7E*-._%C3%BC");
  EXPECT_EQ(form_serialize({{"grant_type", "authorization_code"}, {"redirect_uri", "http://127.0.0.1:5/cb"}, {"", ""}}),
            "grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcb&=");
}

TEST(Form, ParsesWhatItWritesAndWhatOthersWrite) {
  const FormFields fields{{"a b", "c+d"}, {"\xc3\xbc", "="}, {"x", ""}};
  EXPECT_EQ(form_parse(form_serialize(fields)), fields);
  EXPECT_EQ(form_parse("&a=1&&b&c==2&%zz=%41+%ff"),
            (FormFields{{"a", "1"}, {"b", ""}, {"c", "=2"}, {"%zz", "A \xef\xbf\xbd"}}));
  EXPECT_TRUE(form_parse("").empty());
}

}  // namespace
}  // namespace pallacor::util
