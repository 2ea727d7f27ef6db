// The extension folder rules and config.json.
#include "split/chrome/extfolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "platform/platform.h"
#include "split/chrome/extconfig.h"

namespace tolm::split {
namespace {

namespace fs = std::filesystem;
using tolm::testing::TempDir;
using tolm::testing::writeFile;

// Letters, digits, dot, underscore and hyphen stay, and other characters become one hyphen each.
// The count goes by character, not by byte: the two Chinese characters and the blank in "用户 1"
// give three hyphens.
TEST(ExtFolders, FolderNameOfDir) {
  struct Case {
    std::string dir, want;
  };
  for (const auto& c : std::vector<Case>{{"Default", "Default"},
                                         {"Profile 3", "Profile-3"},
                                         {"Guest Profile", "Guest-Profile"},
                                         {"a_b.c-d", "a_b.c-d"},
                                         {"用户 1", "---1"},
                                         {"x/y\\z", "x-y-z"}}) {
    EXPECT_EQ(extFolderName(c.dir), c.want) << c.dir;
  }
}

// Characters from the drop list, control characters and invisible ones turn into blanks, then runs
// of blanks shrink to one and the ends are trimmed. So "A/B.C" keeps its parts apart as "A B C",
// and a name made of dropped characters ends up empty.
TEST(ExtFolders, PlainName) {
  struct Case {
    std::string text, drop, want;
  };
  // The limit counts characters, not bytes: of the 25 Chinese characters 24 stay. In the Latin
  // case the 24th character is the blank after "w", so the second trim leaves 23.
  std::vector<Case> cases = {
      {"  工作   账号 ", "", "工作 账号"},
      {"A/B.C", "<>:\"/\\|?*.", "A B C"},
      {"a_b", "_", "a b"},
      {"tab\there\nnl", "", "tab here nl"},
      {"zero\u200bwidth\u202eflip", "", "zero width flip"},
      {"全角\u3000空格", "", "全角 空格"},
      {"***", "*", ""},
      // 24 characters kept, then trimmed again.
      {"abcdefghijklmnopqrstuvw xyz", "", "abcdefghijklmnopqrstuvw"},
      {"一二三四五六七八九十一二三四五六七八九十一二三四五", "",
       "一二三四五六七八九十一二三四五六七八九十一二三四"},
  };
  for (const auto& c : cases) EXPECT_EQ(plainName(c.text, c.drop), c.want) << c.text;
}

TEST(ExtFolders, NewFolderForAProfile) {
  EXPECT_EQ(newExtFolder({"Profile 5", "A/B.C", "", ""}), "A B C（Profile 5）");
  EXPECT_EQ(newExtFolder({"Profile 5", " ..?? ", "", ""}), "Profile-5");
  EXPECT_EQ(newExtFolder({"Default", "", "", ""}), "Default");
}

class ExtRoot : public ::testing::Test {
 protected:
  // A folder of ours whose config.json names `profile`.
  void folder(const std::string& name, const std::string& profile) {
    fs::create_directories(root_ / name);
    extConfig c{1, "off", profile, "x", "", "", 0};
    // A failed ASSERT here ends this helper, not the test that called it.
    ASSERT_TRUE(writeFile(root_ / name / "config.json", extConfigText(c), 0644));
  }
  TempDir tmp_;
  fs::path root_ = tmp_ / "chrome-ext";
};

// Seven entries are made and two count. A folder is passed over when its config.json is missing,
// is not JSON, has a profile of the wrong type, or names something like "../x" that can't be a
// profile folder. A missing root gives an empty result, not an error.
TEST_F(ExtRoot, OwnersSkipWhatIsNotOurs) {
  folder("Default", "Default");
  folder("工作（Profile 3）", "Profile 3");
  folder("bad-profile", "../x");
  fs::create_directories(root_ / "no-config");
  fs::create_directories(root_ / "garbage");
  ASSERT_TRUE(writeFile(root_ / "garbage" / "config.json", "{not json"));
  fs::create_directories(root_ / "wrong-type");
  ASSERT_TRUE(writeFile(root_ / "wrong-type" / "config.json", R"({"profile":5})"));
  ASSERT_TRUE(writeFile(root_ / "loose-file", R"({"profile":"Default"})"));

  auto owners = extOwners(root_);
  ASSERT_EQ(owners.size(), 2u);
  EXPECT_EQ(owners.at("Default").Profile, "Default");
  EXPECT_EQ(owners.at("工作（Profile 3）").Profile, "Profile 3");
  EXPECT_TRUE(extOwners(tmp_ / "absent").empty());
}

TEST_F(ExtRoot, ChoosingAmongFoldersOfOneProfile) {
  folder("工作（Profile 3）", "Profile 3");
  folder("Work（Profile 3）", "Profile 3");
  folder("zz", "Profile 3");
  folder("yy", "Profile 3");
  // The shorter name wins, and the smaller at equal length.
  EXPECT_EQ(extFolders(extOwners(root_)).at("Profile 3"), "yy");
  // The Dir's own folder name wins over all.
  folder("Profile-3", "Profile 3");
  // Read again because the earlier result doesn't know the folder just added.
  auto owners = extOwners(root_);
  EXPECT_EQ(extFolders(owners).at("Profile 3"), "Profile-3");
  EXPECT_EQ(extFolderFor(root_, owners, {"Profile 3", "工作", "", ""}), "Profile-3");
}

TEST_F(ExtRoot, FolderForAProfile) {
  folder("Work（Profile 3）", "Profile 3");
  auto owners = extOwners(root_);
  // A profile keeps the folder its config.json names, even when renamed.
  EXPECT_EQ(extFolderFor(root_, owners, {"Profile 3", "Renamed", "", ""}), "Work（Profile 3）");
  // Without any folder: a new one from the name.
  EXPECT_EQ(extFolderFor(root_, owners, {"Profile 5", "A/B.C", "", ""}), "A B C（Profile 5）");
  // An existing folder of the Dir's own name is used whatever it holds.
  fs::create_directories(root_ / "Profile-5");
  // owners was read before this folder was made and the folder has no config.json, so extFolderFor
  // must have looked in the root itself.
  EXPECT_EQ(extFolderFor(root_, owners, {"Profile 5", "A/B.C", "", ""}), "Profile-5");
}

// Compares the exact text, including key order, indentation and the missing final newline. With
// mode "off" the exit's ID, name and port are left out, while an empty profile_name is still
// written.
TEST(ExtConfig, FileBytes) {
  extConfig bound{1, "proxy", "Profile 3", "工作", "0a1b2c3d", "东京", 18402};
  EXPECT_EQ(extConfigText(bound),
            "{\n  \"v\": 1,\n  \"mode\": \"proxy\",\n  \"profile\": \"Profile 3\",\n"
            "  \"profile_name\": \"工作\",\n  \"exit_id\": \"0a1b2c3d\",\n"
            "  \"exit_name\": \"东京\",\n  \"port\": 18402\n}");
  extConfig off{1, "off", "Default", "", "", "", 0};
  EXPECT_EQ(extConfigText(off),
            "{\n  \"v\": 1,\n  \"mode\": \"off\",\n  \"profile\": \"Default\",\n"
            "  \"profile_name\": \"\"\n}");
  auto back = parseExtConfig(extConfigText(bound));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, bound);
}

// Default shows the full path: its binding leads to the exit with port 18402, and the name from
// Names goes before Chrome's. "deadbeef" matches no exit, so Profile 2 gets mode "off" with empty
// exit fields and port 0.
TEST(ExtConfig, ForAProfile) {
  splitConfig c;
  c.Exits.push_back({"0a1b2c3d", "东京", "tokyo", {"203.0.113.7"}, 18402, true, "", "", ""});
  c.Bindings = {{"Default", "0a1b2c3d"}, {"Profile 2", "deadbeef"}};
  c.Names = {{"Default", "我的"}, {"Profile 4", ""}};

  struct Case {
    chromeProfile p;
    extConfig want;
  };
  std::vector<Case> cases = {
      {{"Default", "个人", "", ""}, {1, "proxy", "Default", "我的", "0a1b2c3d", "东京", 18402}},
      // A binding whose exit is gone leaves the profile off.
      {{"Profile 2", "B", "", ""}, {1, "off", "Profile 2", "B", "", "", 0}},
      // An empty own name falls back to Chrome's.
      {{"Profile 4", "Chrome 的名字", "", ""}, {1, "off", "Profile 4", "Chrome 的名字", "", "", 0}},
  };
  // Copies each case, because the expected address is filled in here and the table is built
  // without it.
  for (auto cs : cases) {
    cs.want.IPURL = platform::services().ipAny;  // the popup's measurement address
    EXPECT_EQ(extConfigFor(c, cs.p), cs.want) << cs.p.Dir;
  }
}

}  // namespace
}  // namespace tolm::split
