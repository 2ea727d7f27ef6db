// The look-ups of ssh and Chrome behind the split state: asked again only
// when the folders they search change, and a program installed after the
// first look-up is found.
#include "split/manager/programs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/scoped_env.h"
#include "fixtures/temp_dir.h"

namespace tolm::split {
namespace {

namespace fs = std::filesystem;
using tolm::testing::ScopedEnv;
using tolm::testing::TempDir;

TEST(ProgramLookups, AskAgainOnlyWhenTheStampChangesOrAMinutePassed) {
  std::string stamp = "s1";
  int asked = 0;
  auto t = programLookups::clock::time_point{} + std::chrono::hours(1);
  programLookups look({[&] { return stamp; },
                       [&]() -> result<fs::path> {
                         ++asked;
                         return fs::path("/x/ssh" + std::to_string(asked));
                       },
                       []() -> result<fs::path> { return error("没有找到 Google Chrome"); },
                       [&] { return t; }});
  struct step {
    const char* what;
    std::function<void()> make;
    int asked;  // look-ups made so far
  };
  const std::vector<step> steps = {
      {"first", [] {}, 1},
      {"nothing changed", [] {}, 1},
      {"the stamp changed", [&] { stamp = "s2"; }, 2},
      {"59 seconds later", [&] { t += std::chrono::seconds(59); }, 2},
      {"a minute after the last look-up", [&] { t += std::chrono::seconds(1); }, 3},
      {"and again unchanged", [] {}, 3},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.make();
    const programsFound got = look.now();
    EXPECT_EQ(asked, s.asked);
    ASSERT_TRUE(got.ssh);
    EXPECT_EQ(*got.ssh, "/x/ssh" + std::to_string(s.asked));
    ASSERT_FALSE(got.chrome);
    EXPECT_EQ(got.chrome.err().message, "没有找到 Google Chrome");
  }
}

TEST(ProgramLookups, FindWhatIsInstalledAfterTheFirstLookup) {
  TempDir tmp;
  const fs::path bin = tmp / "bin";
  fs::create_directories(bin);
  std::list<ScopedEnv> env;
  env.emplace_back("PATH", bin.string());
  env.emplace_back("TOLM_CHROME", std::nullopt);
  programLookups look;
  const programsFound before = look.now();
  // Only PATH is searched before the fixed places; whatever those hold, the
  // new programs come first.
  ASSERT_FALSE(before.ssh && before.ssh->parent_path() == bin);
  ASSERT_FALSE(before.chrome && before.chrome->parent_path() == bin);

  for (const char* name : {"ssh", "chromium"}) {
    ASSERT_TRUE(tolm::testing::writeFile(bin / name, "#!/bin/sh\n", 0755));
  }
  const programsFound after = look.now();
  ASSERT_TRUE(after.ssh) << after.ssh.err().message;
  EXPECT_EQ(*after.ssh, bin / "ssh");
  ASSERT_TRUE(after.chrome) << after.chrome.err().message;
  EXPECT_EQ(*after.chrome, bin / "chromium");

  fs::remove(bin / "chromium");
  const programsFound removed = look.now();
  EXPECT_FALSE(removed.chrome && *removed.chrome == bin / "chromium");
}

}  // namespace
}  // namespace tolm::split
