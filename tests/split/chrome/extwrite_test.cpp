// Writing the extension folders: only changed bytes, config.json replaced
// whole, and the folders that syncExtensions keeps current.
#include "split/chrome/extwrite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "platform/platform.h"

namespace tolm::split {
namespace {

// Written into every profile's configuration for the popup's measurement.
const std::string kIPURL = platform::services().ipAny;

namespace fs = std::filesystem;
using tolm::testing::readFile;
using tolm::testing::TempDir;

constexpr std::string_view kManifest =
    "{\n  \"manifest_version\": 3,\n  \"name\": \"Tolmbay 分流\",\n  \"version\": \"1.0.0\",\n"
    "  \"action\": {\"default_title\": \"Tolmbay 分流\"}\n}\n";
constexpr std::string_view kBackground =
    "chrome.alarms.create('tolm-tick', {periodInMinutes: 0.5});\n";

ino_t inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

class ExtWrite : public ::testing::Test {
 protected:
  std::vector<extensionFile> files_{{"manifest.json", kManifest}, {"background.js", kBackground}};
  TempDir tmp_;
  fs::path root_ = tmp_ / "TolmVPS" / "chrome-ext";
};

TEST(ExtManifest, NameOfTheProfilesCopy) {
  struct Case {
    std::string profile, wantName;
  };
  for (const auto& c : std::vector<Case>{{"工作", R"("name": "Tolmbay 分流 · 工作")"},
                                         {"a_b \"q\"", R"("name": "Tolmbay 分流 · a b \"q\"")"},
                                         {"___", R"("name": "Tolmbay 分流")"}}) {
    std::string m = manifestFor(kManifest, c.profile);
    EXPECT_NE(m.find(c.wantName), std::string::npos) << m;
    // Only the first occurrence: the action's title stays.
    EXPECT_NE(m.find(R"("default_title": "Tolmbay 分流")"), std::string::npos);
  }
  EXPECT_EQ(manifestFor("{}", "x"), "{}");
}

TEST_F(ExtWrite, WritesFilesAndConfig) {
  chromeProfile p{"Profile 5", "A/B.C", "", ""};
  extConfig cfg{1, "proxy", "Profile 5", "A/B.C", "0a1b2c3d", "东京", 18402};
  ASSERT_TRUE(writeExtension(root_, files_, p, cfg));

  fs::path folder = root_ / "A B C（Profile 5）";
  EXPECT_EQ(readFile(folder / "config.json"), extConfigText(cfg));
  EXPECT_EQ(readFile(folder / "background.js"), kBackground);
  EXPECT_EQ(readFile(folder / "manifest.json"), manifestFor(kManifest, "A/B.C"));
  EXPECT_EQ(fs::status(folder / "config.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  // Nothing but the files: no temporary file stays behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"background.js", "config.json", "manifest.json"}));
}

TEST_F(ExtWrite, RewritesOnlyWhatChanged) {
  chromeProfile p{"Default", "个人", "", ""};
  extConfig cfg{1, "proxy", "Default", "个人", "0a1b2c3d", "东京", 18402};
  ASSERT_TRUE(writeExtension(root_, files_, p, cfg));
  fs::path folder = root_ / "个人（Default）";
  auto manifest = inode(folder / "manifest.json");
  auto background = inode(folder / "background.js");
  auto config = inode(folder / "config.json");
  ASSERT_NE(config, 0u);

  // The same bytes again: every file stays the very same file.
  ASSERT_TRUE(writeExtension(root_, files_, p, cfg));
  EXPECT_EQ(inode(folder / "manifest.json"), manifest);
  EXPECT_EQ(inode(folder / "background.js"), background);
  EXPECT_EQ(inode(folder / "config.json"), config);

  // A new port: only config.json is replaced; a renamed profile keeps its
  // folder but its copy of the extension gets the new name.
  cfg.Port = 18403;
  p.Name = "家里";
  ASSERT_TRUE(writeExtension(root_, files_, p, cfg));
  EXPECT_EQ(inode(folder / "background.js"), background);
  EXPECT_NE(inode(folder / "config.json"), config);
  EXPECT_NE(inode(folder / "manifest.json"), manifest);
  EXPECT_EQ(readFile(folder / "config.json"), extConfigText(cfg));
  EXPECT_NE(readFile(folder / "manifest.json").find("Tolmbay 分流 · 家里"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "家里（Default）"));
}

TEST_F(ExtWrite, Failures) {
  extConfig cfg{1, "off", "x", "", "", "", 0};
  // A Dir that is not a profile folder name never becomes a path.
  for (std::string dir : {"..", "../../etc", "", "/abs"}) {
    EXPECT_FALSE(writeExtension(root_, files_, {dir, "", "", ""}, cfg)) << dir;
  }
  EXPECT_FALSE(fs::exists(tmp_ / "etc"));
  // A file where the root should be.
  ASSERT_TRUE(tolm::testing::writeFile(tmp_ / "blocked", "x"));
  EXPECT_FALSE(writeExtension(tmp_ / "blocked", files_, {"Default", "", "", ""}, cfg));
}

TEST_F(ExtWrite, SyncWritesBoundProfilesAndKnownFolders) {
  splitConfig c;
  c.Exits.push_back({"0a1b2c3d", "东京", "tokyo", {"203.0.113.7"}, 18402, true, "", "", ""});
  c.Bindings = {{"Default", "0a1b2c3d"}, {"Profile 9", "0a1b2c3d"}};
  // Profile 2 had a folder once and is unbound now; Profile 7 never had one.
  ASSERT_TRUE(writeExtension(root_, files_, {"Profile 2", "旧的", "", ""},
                             {1, "proxy", "Profile 2", "旧的", "0a1b2c3d", "东京", 18402}));
  std::vector<chromeProfile> chrome = {{"Default", "个人", "", ""}, {"Profile 7", "七", "", ""}};

  syncExtensions(c, chrome, root_, files_);

  auto owners = extOwners(root_);
  ASSERT_EQ(owners.size(), 3u);
  EXPECT_EQ(owners.at("个人（Default）"),
            (extConfig{1, "proxy", "Default", "个人", "0a1b2c3d", "东京", 18402, kIPURL}));
  // Chrome does not list Profile 9: it is written with its Dir alone.
  EXPECT_EQ(owners.at("Profile-9"),
            (extConfig{1, "proxy", "Profile 9", "", "0a1b2c3d", "东京", 18402, kIPURL}));
  // Unbound: its folder stays, now "off", with the name its folder knew.
  EXPECT_EQ(owners.at("旧的（Profile 2）"),
            (extConfig{1, "off", "Profile 2", "旧的", "", "", 0, kIPURL}));
  EXPECT_EQ(readFile(root_ / "旧的（Profile 2）" / "background.js"), kBackground);
}

}  // namespace
}  // namespace tolm::split
