#include "base/base64.h"

#include <gtest/gtest.h>

namespace tolm {
namespace {

TEST(Base64, KnownVectors) {
  struct {
    std::string plain, text;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe", 3), "AP/+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.plain), c.text);
    auto back = base64Decode(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(*back, c.plain);
  }
}

TEST(Base64, RejectsWhatIsNotStrictBase64) {
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!", "Zh==", "Zm9=", "Zm 9v", "=Zm9"}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
}

TEST(Base64, SkipsLineBreaks) {
  auto v = base64Decode("Zm9v\r\nYmFy\n");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, "foobar");
}

}  // namespace
}  // namespace tolm
