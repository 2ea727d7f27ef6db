/*
 * Checks how an SSH alias is made from a display name or host, how a free one is picked against
 * the patterns in use, and how a config is searched for patterns and for a given server. The first
 * two tests call functions on literals. The `ConfigFiles` tests write real files with `put` and
 * hand over the path, since an Include has to be followed on disk.
 */
#include "onboarding/alias.h"

#include <gtest/gtest.h>

#include "ssh/testenv.h"

namespace tolm::onboarding {
namespace {

TEST(AliasBase, FromNameOrHost) {
  // A name gives at most 24 characters, with one hyphen per run of separators. With nothing usable
  // in it the host serves after `vps-`, each dot or colon becoming its own hyphen, cut to 40 in
  // all (4 + 36).
  struct {
    std::string name, host, want;
  } cases[] = {
      {"My Server #1", "203.0.113.10", "my-server-1"},
      {"  __web..01__ ", "h", "web-01"},
      {"东京 节点", "203.0.113.10", "vps-203-0-113-10"},
      {"东京-A", "h", "a"},
      {"", "2001:DB8::1", "vps-2001-db8--1"},
      {"", "[::1]", "vps-[--1]"},
      {std::string(30, 'a'), "h", std::string(24, 'a')},
      // A cut that ends in a hyphen loses it.
      {std::string(23, 'a') + " b", "h", std::string(23, 'a')},
      {"a\xE3\x80\x80"
       "b",
       "h", "a-b"},  // ideographic space separates
      {"", std::string(60, 'x'), "vps-" + std::string(36, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(aliasBase(c.name, c.host), c.want) << c.name;
}

TEST(UniqueAlias, SkipsTakenNamesAndWildcards) {
  EXPECT_EQ(uniqueAlias("my-server", {"my-server", "my-server-2"}), "my-server-3");
  EXPECT_EQ(uniqueAlias("my-server", {"*", "!my-server"}), "my-server");  // neither claims it
  EXPECT_EQ(uniqueAlias("web", {"WEB"}), "web-2");
  // `web-?` matches web-2 to web-9, so 10 is the first free number.
  EXPECT_EQ(uniqueAlias("web", {"web", "web-?"}), "web-10");
  // `web*` matches every numbered form, which forces the random name of 8 + 8 characters.
  const std::string random = uniqueAlias("web", {"web*"});
  ASSERT_EQ(random.size(), 16u);
  EXPECT_EQ(random.substr(0, 8), "tolmvps-");
  EXPECT_TRUE(isLowerHex(random.substr(8), 8)) << random;
}

namespace fs = std::filesystem;
using ConfigFiles = ssh::testing::tempHome;

TEST_F(ConfigFiles, PatternsOfEveryBlockIncludingIncludes) {
  put(".ssh/conf.d/extra", "Host inc1 inc2\n");
  const fs::path cfg =
      put(".ssh/config", "User admin\nHost a b\nInclude conf.d/*\nHost *.corp !x\nMatch all\n");
  // Included patterns land where the Include stands, after a and b.
  EXPECT_EQ(configPatterns(platform::utf8(cfg)),
            (std::vector<std::string>{"*", "a", "b", "inc1", "inc2", "*.corp", "!x"}));
  EXPECT_TRUE(configPatterns(platform::utf8(home() / "missing")).empty());
}

TEST_F(ConfigFiles, SameServerMatchesHostPortAndUser) {
  const fs::path cfg = put(".ssh/config",
                           "Host other\n  HostName 203.0.113.10\n  User admin\n"
                           "Host v6\n  HostName [2001:DB8::1]\n  Port 2222\n"
                           "Host web\n  HostName WEB.example\n");
  struct {
    std::string host;
    int port;
    std::string user, want;
  } cases[] = {
      {"203.0.113.10", 22, "admin", "other"},
      {"203.0.113.10", 22, "root", ""},
      {"203.0.113.10", 2222, "admin", ""},
      {"2001:db8::1", 2222, "root", "v6"},
      {"web.EXAMPLE", 22, "root", "web"},
      {"web.example", 22, "Root", ""},  // the user compares exactly
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameServer(platform::utf8(cfg), c.host, c.port, c.user), c.want) << c.host << c.user;
  }
}

}  // namespace
}  // namespace tolm::onboarding
