// The profile list kept by the stamp of Local State: what is read again and
// when, seen through the opens of the file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "split/chrome/localstate.h"
#include "split/chrome/opencount.h"
#include "split/chrome/profiles.h"

namespace tolm::split {
namespace {

using tolm::testing::TempDir;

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
       [&](fs::file_time_type at) {
         write({"个人", "工作", "新的"}, at);
       },
       {"个人", "工作", "新的"}},
      {"rewritten in place, same size and time",
       [&](fs::file_time_type at) {
         write({"个人", "工作"}, at);
       },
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

}  // namespace
}  // namespace tolm::split
