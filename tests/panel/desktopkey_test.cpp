// The desktop key of a panel on a server, fetched over a real SSH login from
// a real sshd whose user's home is the test's throw-away home.
#include "panel/desktopkey.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "base/text.h"
#include "server_testenv.h"

namespace tolm::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using DesktopKeyTest = serverEnv;

TEST_F(DesktopKeyTest, MadeOnceOnTheServerThenReadBack) {
  ASSERT_FALSE(fs::exists(keyFile()));
  auto first = panel::fetchDesktopKey(stopSignal(), SshdServer::alias());
  ASSERT_TRUE(first.ok()) << first.err().message;
  EXPECT_TRUE(isLowerHex(*first, 64)) << *first;
  EXPECT_EQ(readFile(keyFile()), *first) << "the file holds the key without a line break";
  EXPECT_EQ(fs::status(keyFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  auto second = panel::fetchDesktopKey(stopSignal(), SshdServer::alias());
  ASSERT_TRUE(second.ok()) << second.err().message;
  EXPECT_EQ(*second, *first);
}

// What a key file already on the server gives.
struct fileCase {
  const char* name;
  std::string content;
  std::optional<std::string> key;  // nullopt: a fresh key replaces the content
  std::string error;               // when not empty, the fetch fails with it
};

const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

void PrintTo(const fileCase& c, std::ostream* os) {
  *os << c.name;
}

class DesktopKeyFile : public serverEnv, public ::testing::WithParamInterface<fileCase> {};

TEST_P(DesktopKeyFile, ReadsWhatTheServerHolds) {
  ASSERT_TRUE(writeFile(keyFile(), GetParam().content));
  auto key = panel::fetchDesktopKey(stopSignal(), SshdServer::alias());
  if (!GetParam().error.empty()) {
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.err().message, GetParam().error);
    EXPECT_EQ(readFile(keyFile()), GetParam().content) << "a key there is never replaced";
    return;
  }
  ASSERT_TRUE(key.ok()) << key.err().message;
  if (GetParam().key) {
    EXPECT_EQ(*key, *GetParam().key);
  } else {
    EXPECT_TRUE(isLowerHex(*key, 64)) << *key;
    EXPECT_EQ(readFile(keyFile()), *key);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Contents, DesktopKeyFile,
    ::testing::Values(
        fileCase{"exact", kKey, kKey, ""}, fileCase{"trailingLineBreak", kKey + "\n", kKey, ""},
        fileCase{"spacesAround", "  " + kKey + " \r\n", kKey, ""},
        fileCase{"empty", "", std::nullopt, ""},
        fileCase{"upperCaseDigits", "ABCDEF" + kKey.substr(6), std::nullopt,
                 "服务器返回的桌面密钥格式不正确"},
        fileCase{"tooShort", kKey.substr(1), std::nullopt, "服务器返回的桌面密钥格式不正确"},
        fileCase{"twoKeys", kKey + "\n" + kKey, std::nullopt, "服务器返回的桌面密钥格式不正确"},
        // Far more than the desktop keeps of ssh's output, with a key at its end.
        fileCase{"floodBeforeAKey", std::string(4 << 20, 'x') + "\n" + kKey, std::nullopt,
                 "服务器返回的桌面密钥格式不正确"}),
    [](const auto& info) { return std::string(info.param.name); });

// The client fails: the message names how it ended and quotes its output.
struct failCase {
  const char* name;
  std::string destination;
  std::string start;  // the message begins with this
  std::string sshWords;
  bool shortLimit = false;  // the fetch limit is cut to a second
  bool stopFired = false;   // the caller's stop signal has fired
};

void PrintTo(const failCase& c, std::ostream* os) {
  *os << c.name;
}

class DesktopKeyFailure : public serverEnv, public ::testing::WithParamInterface<failCase> {};

TEST_P(DesktopKeyFailure, QuotesTheClient) {
  if (GetParam().shortLimit) {
    auto t = panel::timings();
    t.keyFetch = 1s;
    panel::setTimingsForTests(t);
  }
  stopSignal stop;
  if (GetParam().stopFired) stop.fire();
  fs::path marker = panelDir_ / "option-ran";
  std::string dest = GetParam().destination;
  if (auto at = dest.find("MARKER"); at != std::string::npos) dest.replace(at, 6, marker.string());

  auto key = panel::fetchDesktopKey(stop, dest);
  ASSERT_FALSE(key.ok());
  EXPECT_THAT(key.err().message, StartsWith(GetParam().start));
  EXPECT_THAT(key.err().message, HasSubstr(GetParam().sshWords));
  EXPECT_FALSE(fs::exists(marker)) << "the destination was read as an option";
  EXPECT_FALSE(fs::exists(keyFile()));
  // The proxy command was killed with ssh's group; it may take a moment to go.
  EXPECT_TRUE(eventually([&] { return processesWith(stalledPause()).empty(); }, 10s))
      << "the stalled connection outlived the fetch";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DesktopKeyFailure,
    ::testing::Values(
        failCase{"refusedLogin", kRefusedAlias, "读取服务器上的桌面密钥失败：exit status 255 ",
                 "Permission denied"},
        failCase{"destinationLikeAnOption", "-oProxyCommand=touch MARKER",
                 "读取服务器上的桌面密钥失败：exit status 255 ",
                 "hostname contains invalid characters"},
        // Without "--" ssh would print its version, succeed and give no key.
        failCase{"destinationLikeAFlag", "-V", "读取服务器上的桌面密钥失败：exit status 255 ",
                 "hostname contains invalid characters"},
        failCase{"limitPasses", kStalledAlias, "读取服务器上的桌面密钥失败：i/o timeout", "", true},
        failCase{"stopFired", kStalledAlias, "读取服务器上的桌面密钥失败：context canceled", "",
                 false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolm::testing
