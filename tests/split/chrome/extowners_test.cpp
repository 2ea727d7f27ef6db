// The owners of the extension folders as the snapshot asks for them every few
// seconds: each config.json looked at with one stat, read again on any
// change, and the same map handed out while nothing changed.
#include "split/chrome/extowners.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "split/chrome/extconfig.h"
#include "split/chrome/opencount.h"

namespace tolm::split {
namespace {

namespace fs = std::filesystem;
using tolm::testing::TempDir;
using tolm::testing::writeFile;
using ownersOf = std::map<std::string, std::string>;

class OwnerBook : public ::testing::Test {
 protected:
  // A folder of ours whose config.json names `profile`, dated `at`.
  void folder(const std::string& name, const std::string& profile, fs::file_time_type at = old()) {
    fs::create_directories(root_ / name);
    extConfig c{1, "off", profile, "x", "", "", 0};
    ASSERT_TRUE(writeFile(root_ / name / "config.json", extConfigText(c), 0644));
    fs::last_write_time(root_ / name / "config.json", at);
  }
  static fs::file_time_type old() {
    return fs::file_time_type::clock::now() - std::chrono::minutes(5);
  }
  ownersOf owners() {
    ownersOf out;
    for (const auto& [name, cfg] : *book_.owners(root_)) out[name] = cfg.Profile;
    return out;
  }

  TempDir tmp_;
  fs::path root_ = tmp_ / "chrome-ext";
  extOwnerBook book_;
};

TEST_F(OwnerBook, SkipsWhatIsNotOurs) {
  folder("Default", "Default");
  folder("工作（Profile 3）", "Profile 3");
  folder("bad-profile", "../x");
  fs::create_directories(root_ / "no-config");
  fs::create_directories(root_ / "garbage");
  ASSERT_TRUE(writeFile(root_ / "garbage" / "config.json", "{not json"));
  fs::create_directories(root_ / "too-big");
  ASSERT_TRUE(writeFile(root_ / "too-big" / "config.json", std::string(70 * 1024, ' ')));
  ASSERT_TRUE(writeFile(root_ / "loose-file", R"({"profile":"Default"})"));

  EXPECT_EQ(owners(), (ownersOf{{"Default", "Default"}, {"工作（Profile 3）", "Profile 3"}}));
  EXPECT_EQ(owners(), (ownersOf{{"Default", "Default"}, {"工作（Profile 3）", "Profile 3"}}));
  EXPECT_TRUE(book_.owners(tmp_ / "absent")->empty());
}

TEST_F(OwnerBook, UnchangedFilesAreNeitherReadNorCopiedAgain) {
  folder("A", "Profile 1");
  folder("B", "Profile 2");
  testing::openCount opens;
  ASSERT_TRUE(opens.watch(root_ / "A") && opens.watch(root_ / "B"));
  const auto first = book_.owners(root_);
  EXPECT_EQ(opens.take("config.json"), 2);
  const auto again = book_.owners(root_);
  EXPECT_EQ(opens.take("config.json"), 0);
  EXPECT_EQ(first.get(), again.get());
  EXPECT_EQ(first->size(), 2u);
}

TEST_F(OwnerBook, EveryChangeIsSeenAtOnce) {
  struct change {
    const char* what;
    std::function<void(fs::file_time_type)> make;  // given the files' time
    ownersOf want;
  };
  const std::vector<change> changes = {
      {"other bytes of the same size under the same time",
       [&](fs::file_time_type at) { folder("A", "Profile 3", at); },
       {{"A", "Profile 3"}, {"B", "Profile 2"}}},
      {"replaced by a rename under the same time",
       [&](fs::file_time_type at) {
         folder("staging", "Profile 3", at);
         fs::rename(root_ / "staging" / "config.json", root_ / "A" / "config.json");
         fs::remove_all(root_ / "staging");
       },
       {{"A", "Profile 3"}, {"B", "Profile 2"}}},
      {"a new folder and a removed one",
       [&](fs::file_time_type at) {
         folder("C", "Profile 4", at);
         fs::remove_all(root_ / "B");
       },
       {{"A", "Profile 1"}, {"C", "Profile 4"}}},
      {"a file that is no longer ours",
       [&](fs::file_time_type) {
         ASSERT_TRUE(writeFile(root_ / "A" / "config.json", "{not json"));
       },
       {{"B", "Profile 2"}}},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    extOwnerBook book;
    const auto at = old();
    folder("A", "Profile 1", at);
    folder("B", "Profile 2", at);
    const auto before = book.owners(root_);
    ASSERT_EQ(before->size(), 2u);
    c.make(at);
    const auto after = book.owners(root_);
    ownersOf got;
    for (const auto& [name, cfg] : *after) got[name] = cfg.Profile;
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(before->size(), 2u);  // a map handed out earlier stays as it was
  }
}

TEST_F(OwnerBook, RecentlyWrittenConfigIsReadAgain) {
  // A time not yet well past when the file is read: a second write in the
  // same timestamp tick could leave every stamp alike. (Ahead of the clock,
  // so that no slow run can make it old.)
  const auto recent = fs::file_time_type::clock::now() + std::chrono::minutes(1);
  folder("A", "Profile 1", recent);
  testing::openCount opens;
  ASSERT_TRUE(opens.watch(root_ / "A"));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(owners(), (ownersOf{{"A", "Profile 1"}}));
    EXPECT_EQ(opens.take("config.json"), 1);
  }
}

}  // namespace
}  // namespace tolm::split
