/*
 * Seals texts with protectSecret and opens them with unprotectSecret, both in this process and in
 * a helper program, and checks how bad blobs are refused. A blob travels as base64 text, so
 * opening can fail at two stages. Text that does not decode gives kCorrupt, while bytes that
 * decode but cannot be opened give kCannotOpen.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "platform/platform.h"
#include "testenv_windows.h"

namespace tolm::platform {
namespace {

const std::string kCorrupt = "保存的密码已损坏";
const std::string kCannotOpen = "保存的密码无法解密（换过电脑或 Windows 用户）";

TEST(secretsTest, roundTrips) {
  struct tc {
    const char* name;
    std::string plain;
  };
  // The binary case passes its length, 4, because the NUL inside the literal would otherwise end
  // the string after "a".
  const std::vector<tc> cases = {
      {"empty", ""},
      {"ascii", "hunter2"},
      {"chinese", "登录密码：中文🙂"},
      {"binary", std::string("a\0b\xff", 4)},
      {"long", std::string(200000, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto blob = protectSecret(c.plain);
    ASSERT_TRUE(blob.ok()) << blob.err().message;
    EXPECT_FALSE(blob->empty());
    EXPECT_TRUE(base64Decode(*blob).has_value());
    auto back = unprotectSecret(*blob);
    ASSERT_TRUE(back.ok()) << back.err().message;
    EXPECT_EQ(*back, c.plain);
  }
}

TEST(secretsTest, sameTextGivesDifferentBlobs) {
  auto a = protectSecret("same");
  auto b = protectSecret("same");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
}

// A blob whose signature is changed, or that is cut short, is not opened.
TEST(secretsTest, changedBlobsAreRefused) {
  auto blob = protectSecret("the plain text");
  ASSERT_TRUE(blob.ok());
  const std::string raw = *base64Decode(*blob);
  std::string flipped = raw;
  // The length stays the same, so only a check of the content can refuse this one.
  flipped.back() = static_cast<char>(flipped.back() ^ 0x01);
  const std::vector<std::string> bad = {flipped, raw.substr(0, raw.size() / 2), raw.substr(0, 1)};
  for (std::size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    // Encoding again keeps the base64 valid, so the refusal comes from opening the bytes: even the
    // one-byte case becomes four well-formed characters ending in "==".
    auto r = unprotectSecret(base64Encode(bad[i]));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.err().message, kCannotOpen);
  }
}

TEST(secretsTest, damagedTextIsCorrupt) {
  // "YQ" lacks its padding, and "YWJj\x01" is a valid group followed by a stray control byte.
  for (const char* text : {"", "!!!!", "abc", "YQ", "====", "YWJj\x01"}) {
    SCOPED_TRACE(text);
    auto r = unprotectSecret(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.err().message, kCorrupt);
  }
}

// Blobs made by one process open in another of the same user.
TEST(secretsTest, anotherProcessOfTheUserOpensThem) {
  auto blob = protectSecret("made here");
  ASSERT_TRUE(blob.ok());
  auto cmd = hiddenCmd(stopSignal(), TOLM_CHILD_HELPER, {"unprotect", *blob});
  cmd.out = outputTo::captured();
  auto c = start(std::move(cmd));
  ASSERT_TRUE(c.ok()) << c.err().message;
  EXPECT_EQ(c->wait(), 0);
  EXPECT_EQ(c->output(), "made here");
}

}  // namespace
}  // namespace tolm::platform
