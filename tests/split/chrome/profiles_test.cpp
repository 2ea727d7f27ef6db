// Chrome's profile list from "Local State" files shaped like Chrome's own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "split/chrome/opencount.h"
#include "split/chrome/profiles.h"

namespace tolm::split {
namespace {

using tolm::testing::TempDir;

// A Local State as Chrome writes it, with the members around the profile
// cache that the reader must step over.
std::string localState(const std::string& infoCache, const std::string& order) {
  return R"({"browser":{"enabled_labs_experiments":[],"last_redirect_origin":""},)"
         R"("hardware_acceleration_mode_previous":true,"os_crypt":{"encrypted_key":"RFBBUEk="},)"
         R"("profile":{"info_cache":)" +
         infoCache + R"(,"last_active_profiles":["Default"],"last_used":"Default",)" +
         R"("metrics":{"next_bookmark_bar_id":1},"profiles_created":3,"profiles_order":)" + order +
         R"(},"user_experience_metrics":{"low_entropy_source3":4711}})";
}

std::string info(const std::string& name, const std::string& gaia, const std::string& email) {
  return R"({"active_time":1735600000.5,"avatar_icon":"chrome://theme/IDR_PROFILE_AVATAR_26",)"
         R"("background_apps":false,"gaia_id":"1078","gaia_name":")" +
         gaia + R"(","is_ephemeral":false,"name":")" + name +
         R"(","shortcut_name":"x","user_name":")" + email + R"("})";
}

std::vector<std::string> dirs(const std::vector<chromeProfile>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.Dir);
  return out;
}

TEST(ChromeProfiles, ReadsRecordsInChromesOrder) {
  std::string cache = R"({"Default":)" + info("个人", "Li Lei", "lilei@example.com") +
                      R"(,"Profile 3":)" + info("工作", "", "") + R"(,"Profile 10":)" +
                      info("B", "", "") + R"(,"Work Stuff":)" + info("W", "", "") +
                      R"(,"Profile 2":)" + info("A", "", "") + R"(,"../evil":)" +
                      info("x", "", "") + R"(,"Profile/3":)" + info("y", "", "") + "}";
  auto got = parseLocalState("\xEF\xBB\xBF" + localState(cache, R"(["Profile 3","Default"])"));
  ASSERT_TRUE(got) << got.err().message;
  // Listed ones first in list order, then the others by Dir in byte order;
  // a key made of two words is a profile, keys with a slash are not.
  EXPECT_EQ(dirs(*got), (std::vector<std::string>{"Profile 3", "Default", "Profile 10", "Profile 2",
                                                  "Work Stuff"}));
  EXPECT_EQ((*got)[1], (chromeProfile{"Default", "个人", "Li Lei", "lilei@example.com"}));
}

TEST(ChromeProfiles, ToleratesMissingOrOddMembers) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> dirs;
  };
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
    EXPECT_GT(got.err().message.size(), std::string("无法解析 Chrome 的 Local State：").size());
  }
}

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

// A Local State with one profile per name, in that order.
std::string stateOf(const std::vector<std::string>& names) {
  std::string cache = "{";
  std::string order = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string dir = i == 0 ? "Default" : "Profile " + std::to_string(i);
    cache += (i ? "," : "") + ("\"" + dir + "\":") + info(names[i], "", "");
    order += (i ? "," : "") + ("\"" + dir + "\"");
  }
  return localState(cache + "}", order + "]");
}

std::vector<std::string> namesOf(const profilesNowResult& r) {
  std::vector<std::string> out;
  for (const auto& p : r.profiles) out.push_back(p.Name);
  return out;
}

class ProfileCache : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(opens_.watch(dir_.path())); }

  // Writes Local State dated `at` (long ago unless said otherwise).
  void write(const std::vector<std::string>& names, std::filesystem::file_time_type at = old()) {
    ASSERT_TRUE(tolm::testing::writeFile(file(), stateOf(names)));
    std::filesystem::last_write_time(file(), at);
  }
  static std::filesystem::file_time_type old() {
    return std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
  }
  std::filesystem::path file() const { return dir_ / "Local State"; }
  // The cached profiles and how often Local State was opened for them.
  std::pair<std::vector<std::string>, int> read() {
    auto got = cache_.profiles(dir_.path());
    EXPECT_EQ(got.err, "");
    return {namesOf(got), opens_.take("Local State")};
  }

  TempDir dir_;
  testing::openCount opens_;
  profileCache cache_;
};

TEST_F(ProfileCache, UnchangedFileIsNotReadAgain) {
  write({"个人", "工作"});
  EXPECT_EQ(read(), std::make_pair(std::vector<std::string>{"个人", "工作"}, 1));
  EXPECT_EQ(read(), std::make_pair(std::vector<std::string>{"个人", "工作"}, 0));
  EXPECT_EQ(read(), std::make_pair(std::vector<std::string>{"个人", "工作"}, 0));
}

TEST_F(ProfileCache, EveryChangeIsNoticed) {
  namespace fs = std::filesystem;
  using names = std::vector<std::string>;
  struct change {
    const char* what;
    // Makes the change, given the time the first file carried.
    std::function<void(fs::file_time_type)> make;
    names want;
  };
  // "工作" takes as many bytes as "私人".
  const std::vector<change> changes = {
      {"rewritten within the same second, another size",
       [&](fs::file_time_type at) { write({"个人", "工作", "新的"}, at); },
       {"个人", "工作", "新的"}},
      {"rewritten in place, same size and time",
       [&](fs::file_time_type at) { write({"个人", "工作"}, at); },
       {"个人", "工作"}},
      {"replaced by a rename, same size and time",
       [&](fs::file_time_type at) {
         const fs::path next = dir_ / "Local State.tmp";
         ASSERT_TRUE(tolm::testing::writeFile(next, stateOf({"个人", "工作"})));
         fs::last_write_time(next, at);
         fs::rename(next, file());
       },
       {"个人", "工作"}},
      {"a newer time",
       [&](fs::file_time_type at) {
         write({"个人", "工作"}, at + std::chrono::seconds(1));
       },
       {"个人", "工作"}},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    profileCache cache;
    const auto at = old();
    write({"个人", "私人"}, at);
    ASSERT_EQ(namesOf(cache.profiles(dir_.path())), (names{"个人", "私人"}));
    ASSERT_EQ(namesOf(cache.profiles(dir_.path())), (names{"个人", "私人"}));
    c.make(at);
    auto got = cache.profiles(dir_.path());
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(namesOf(got), c.want);
  }
}

TEST_F(ProfileCache, RecentlyWrittenFileIsReadAgain) {
  // A time not yet well past when the file is read: a second write in the
  // same timestamp tick could leave every stamp alike. (Ahead of the clock,
  // so that no slow run can make it old.)
  const auto recent = std::filesystem::file_time_type::clock::now() + std::chrono::minutes(1);
  write({"个人"}, recent);
  EXPECT_EQ(read(), std::make_pair(std::vector<std::string>{"个人"}, 1));
  EXPECT_EQ(read(), std::make_pair(std::vector<std::string>{"个人"}, 1));
}

TEST_F(ProfileCache, MissingOrBrokenFileIsNotKept) {
  auto missing = cache_.profiles(dir_.path());
  EXPECT_EQ(missing.err, "没有找到 Chrome 的用户数据（还没装 Chrome，或从没打开过）");
  write({"个人"});
  EXPECT_EQ(namesOf(cache_.profiles(dir_.path())), std::vector<std::string>{"个人"});
  ASSERT_TRUE(tolm::testing::writeFile(file(), "{oops"));
  std::filesystem::last_write_time(file(), old());
  EXPECT_TRUE(cache_.profiles(dir_.path()).err.starts_with("无法解析 Chrome 的 Local State："));
  std::filesystem::remove(file());
  EXPECT_EQ(cache_.profiles(dir_.path()).err,
            "没有找到 Chrome 的用户数据（还没装 Chrome，或从没打开过）");
}

TEST(ChromeProfiles, JsonForThePages) {
  EXPECT_EQ(toJson(chromeProfile{"Profile 1", "N", "A", "e@x"}).dump(),
            R"({"dir":"Profile 1","name":"N","account":"A","email":"e@x"})");
}

}  // namespace
}  // namespace tolm::split
