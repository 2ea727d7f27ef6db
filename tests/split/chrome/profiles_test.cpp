// Chrome's profile list from "Local State" files shaped like Chrome's own.
#include "split/chrome/profiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "split/chrome/localstate.h"

namespace tolm::split {
namespace {

using tolm::testing::TempDir;

// Keeps the order of the list, so a comparison of the result checks the sorting as well.
std::vector<std::string> dirs(const std::vector<chromeProfile>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.Dir);
  return out;
}

TEST(ChromeProfiles, ReadsRecordsInChromesOrder) {
  // The keys are out of order and the list below names just two of them, so both sorting rules are
  // used. In byte order "Profile 10" comes before "Profile 2", because '1' is less than '2'.
  std::string cache = R"({"Default":)" + info("个人", "Li Lei", "lilei@example.com") +
                      R"(,"Profile 3":)" + info("工作", "", "") + R"(,"Profile 10":)" +
                      info("B", "", "") + R"(,"Work Stuff":)" + info("W", "", "") +
                      R"(,"Profile 2":)" + info("A", "", "") + R"(,"../evil":)" +
                      info("x", "", "") + R"(,"Profile/3":)" + info("y", "", "") + "}";
  // The three bytes in front are a UTF-8 byte order mark, which the parser has to step over.
  auto got = parseLocalState("\xEF\xBB\xBF" + localState(cache, R"(["Profile 3","Default"])"));
  ASSERT_TRUE(got) << got.err().message;
  // Listed ones first in list order, then the others by Dir in byte order;
  // a key made of two words is a profile, keys with a slash are not.
  EXPECT_EQ(dirs(*got), (std::vector<std::string>{"Profile 3", "Default", "Profile 10", "Profile 2",
                                                  "Work Stuff"}));
  // Default is second because the list puts Profile 3 first. The account comes from gaia_name and
  // the email from user_name.
  EXPECT_EQ((*got)[1], (chromeProfile{"Default", "个人", "Li Lei", "lilei@example.com"}));
}

TEST(ChromeProfiles, ToleratesMissingOrOddMembers) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> dirs;
  };
  // Odd members fall back to defaults and do not fail the whole parse. With B written before A, an
  // unusable order gives A, B; the order [3,"B"] skips the number, puts B first and lets A follow.
  std::vector<Case> cases = {
      {"no profile member", R"({"browser":{}})", {}},
      {"info_cache not an object", R"({"profile":{"info_cache":[1,2]}})", {}},
      {"order not a list",
       R"({"profile":{"info_cache":{"B":{},"A":{}},"profiles_order":7}})",
       {"A", "B"}},
      {"order with non-strings",
       R"({"profile":{"info_cache":{"B":{},"A":{}},"profiles_order":[3,"B"]}})",
       {"B", "A"}},
      {"name of the wrong type",
       R"({"profile":{"info_cache":{"Default":{"name":5,"user_name":null}}}})",
       {"Default"}},
  };
  for (const auto& c : cases) {
    auto got = parseLocalState(c.text);
    ASSERT_TRUE(got) << c.what << ": " << got.err().message;
    EXPECT_EQ(dirs(*got), c.dirs) << c.what;
  }
  auto odd = parseLocalState(R"({"profile":{"info_cache":{"Default":{"name":5}}}})");
  ASSERT_TRUE(odd);
  EXPECT_EQ((*odd)[0].Name, "");
}

TEST(ChromeProfiles, ParseErrorNamesTheFile) {
  for (std::string bad : {"", "{", R"({"profile": })", "\xEF\xBB\xBF[1,]"}) {
    auto got = parseLocalState(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_TRUE(got.err().message.starts_with("无法解析 Chrome 的 Local State：")) << bad;
    // The message must be longer than the fixed prefix, so some detail of the parse error has to
    // follow it.
    EXPECT_GT(got.err().message.size(), std::string("无法解析 Chrome 的 Local State：").size());
  }
}

// Takes one folder through three states: no Local State, a broken one, a good one. A failure
// arrives as text in err beside an empty list.
TEST(ChromeProfiles, ProfilesInAUserDataFolder) {
  TempDir userData;
  auto missing = profilesIn(userData.path());
  EXPECT_TRUE(missing.profiles.empty());
  EXPECT_EQ(missing.err, "没有找到 Chrome 的用户数据（还没装 Chrome，或从没打开过）");

  ASSERT_TRUE(tolm::testing::writeFile(userData / "Local State", "{oops"));
  auto broken = profilesIn(userData.path());
  EXPECT_TRUE(broken.profiles.empty());
  EXPECT_TRUE(broken.err.starts_with("无法解析 Chrome 的 Local State：")) << broken.err;

  ASSERT_TRUE(tolm::testing::writeFile(
      userData / "Local State",
      localState(R"({"Default":)" + info("Me", "", "") + "}", R"(["Default"])")));
  auto good = profilesIn(userData.path());
  EXPECT_EQ(good.err, "");
  EXPECT_EQ(dirs(good.profiles), std::vector<std::string>{"Default"});

  auto read = readChromeProfiles(userData / "nothing");
  ASSERT_FALSE(read);
}

TEST(ChromeProfiles, JsonForThePages) {
  // The dumped text is compared, so the order of the members counts: it is dir, name, account,
  // email, not alphabetical.
  EXPECT_EQ(toJson(chromeProfile{"Profile 1", "N", "A", "e@x"}).dump(),
            R"({"dir":"Profile 1","name":"N","account":"A","email":"e@x"})");
}

}  // namespace
}  // namespace tolm::split
