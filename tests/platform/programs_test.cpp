/*
 * Looks up ssh and Chrome and opens folders on Linux, with fake programs laid out in folders of an
 * isolated home. Each test makes its files, points PATH at some of the folders through the fixture
 * and then calls the lookup in this same process, so the environment has to be set before the
 * call. The stamp test checks the other side of this: which changes to those folders and settings
 * a caller can notice. Cases that expect nothing found also depend on fixed paths outside the
 * home, so they ask first whether the machine has a program there.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "testenv.h"

namespace tolm::platform {
namespace {

using testenv::writeExecutable;

class programsTest : public ::testing::Test {
 protected:
  testenv::isolatedHome home;
  fs::path dir(const std::string& name) { return home.dir.path() / name; }
  // Names are folders under the home, but an empty name stays an empty PATH entry instead of
  // turning into the home itself. {"plain", "folder", "", "b"} becomes plain:folder::b, each name
  // with the home in front. The colon is added only once path holds something, so an empty name
  // has to follow another one.
  void setPath(const std::vector<std::string>& dirs) {
    std::string path;
    for (auto& d : dirs) path += (path.empty() ? "" : ":") + (d.empty() ? d : dir(d).string());
    home.env.set("PATH", path);
  }
};

TEST_F(programsTest, findSSHTakesTheFirstRunnableOnPath) {
  writeExecutable(dir("a/ssh"), "#!/bin/sh\n");
  writeExecutable(dir("b/ssh"), "#!/bin/sh\n");
  writeExecutable(dir("plain/ssh"), "not runnable");
  // The right name without an execute bit: a search that only asks whether the file exists would
  // stop here.
  fs::permissions(dir("plain/ssh"), fs::perms(0644));
  // A directory usually has its execute bits set, so a check of the mode alone would take it for a
  // program.
  fs::create_directories(dir("folder/ssh"));
  fs::create_directories(dir("empty"));
  struct tc {
    std::vector<std::string> path;
    fs::path want;
  };
  // The third case has to pass a plain file, a directory and an empty entry before it reaches b.
  const std::vector<tc> cases = {
      {{"a", "b"}, dir("a/ssh")},
      {{"b", "a"}, dir("b/ssh")},
      {{"plain", "folder", "", "b"}, dir("b/ssh")},
      {{"empty"}, "/usr/bin/ssh"},  // the fixed fallback
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.path));
    setPath(c.path);
    auto got = findSSH();
    // The fallback lies outside the home, so the machine decides this case. Without a real ssh
    // there, the lookup must fail, and only the start of its message is compared.
    if (c.want == "/usr/bin/ssh" && !fs::exists(c.want)) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.err().message.rfind("没有找到 ssh 命令", 0), 0u);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.err().message;
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(programsTest, findChromeOrder) {
  writeExecutable(dir("own/mychrome"), "#!/bin/sh\n");
  writeExecutable(dir("early/chromium"), "#!/bin/sh\n");
  writeExecutable(dir("late/google-chrome"), "#!/bin/sh\n");
  writeExecutable(dir("stable/google-chrome-stable"), "#!/bin/sh\n");
  writeExecutable(dir("debian/chromium-browser"), "#!/bin/sh\n");
  fs::create_directories(dir("empty"));
  struct tc {
    const char* name;
    std::optional<std::string> tolmChrome;
    std::vector<std::string> path;
    fs::path want;  // empty: not found
  };
  // Each name is tried through the whole PATH before the next name. With early:late, chromium
  // comes first on PATH, yet google-chrome in the second folder wins. TOLM_CHROME goes before
  // both, but only if its file exists.
  const std::vector<tc> cases = {
      {"setting wins", dir("own/mychrome").string(), {"late"}, dir("own/mychrome")},
      {"missing setting is skipped", dir("own/gone").string(), {"late"}, dir("late/google-chrome")},
      {"name order beats path order", std::nullopt, {"early", "late"}, dir("late/google-chrome")},
      {"stable before chromium",
       std::nullopt,
       {"early", "stable"},
       dir("stable/google-chrome-stable")},
      {"chromium", std::nullopt, {"debian", "early"}, dir("early/chromium")},
      {"chromium-browser", std::nullopt, {"debian"}, dir("debian/chromium-browser")},
      {"none", std::nullopt, {"empty"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    home.env.set("TOLM_CHROME", c.tolmChrome);
    setPath(c.path);
    auto got = findChrome();
    if (c.want.empty()) {
      if (fs::exists("/opt/google/chrome/chrome")) continue;  // this machine has the fallback
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.err().message, "没有找到 Google Chrome");
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.err().message;
    EXPECT_EQ(*got, c.want);
  }
}

// Each case takes a stamp, makes one change and compares. The cases build on each other, so their
// order matters: the removal deletes the chromium that an earlier case put into a, and the last
// case drops a setting that was in force for the others.
TEST_F(programsTest, programsStampShowsWhatTheLookupsCouldFind) {
  for (const char* d : {"a", "b", "own", "elsewhere"}) fs::create_directories(dir(d));
  setPath({"a", "b"});
  struct tc {
    const char* what;
    std::function<void()> make;
    bool shows;
  };
  const std::vector<tc> cases = {
      {"nothing", [] {}, false},
      {"a file in a folder not looked in", [&] { writeExecutable(dir("elsewhere/ssh"), ""); },
       false},
      {"ssh installed in the second folder", [&] { writeExecutable(dir("b/ssh"), ""); }, true},
      {"chromium installed in the first", [&] { writeExecutable(dir("a/chromium"), ""); }, true},
      {"a program removed", [&] { fs::remove(dir("a/chromium")); }, true},
      {"PATH changed",
       [&] {
         setPath({"b", "a"});
       },
       true},
      {"the set Chrome installed", [&] { writeExecutable(dir("own/mychrome"), ""); }, true},
      {"the setting changed", [&] { home.env.set("TOLM_CHROME", std::nullopt); }, true},
  };
  home.env.set("TOLM_CHROME", dir("own/mychrome").string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Folders and files as they are long after an install.
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    // A folder changed just now gives a new stamp at every call, so without this ageing even the
    // case that changes nothing would show a difference.
    for (const char* d : {"a", "b", "own", "elsewhere"}) fs::last_write_time(dir(d), old);
    // The case before the last has only just written this file, so it is aged like the folders.
    if (fs::exists(dir("own/mychrome"))) fs::last_write_time(dir("own/mychrome"), old);
    const std::string before = programsStamp();
    // Two calls with no change between them must agree, or a difference after make() would prove
    // nothing.
    EXPECT_EQ(programsStamp(), before);
    c.make();
    EXPECT_EQ(programsStamp() != before, c.shows);
  }
}

TEST_F(programsTest, programsStampIsNewWhileAFolderJustChanged) {
  fs::create_directories(dir("a"));
  setPath({"a"});
  // A second change within the same timestamp tick could leave the folder's
  // times as they were, so a fresh folder never gives the same stamp twice.
  EXPECT_NE(programsStamp(), programsStamp());
}

TEST_F(programsTest, openPathStartsXdgOpenWithoutWaiting) {
  fs::path seen = dir("seen");
  fs::path gate = dir("gate");
  // The fake file manager reports its argument, then waits for the test: if
  // openPath waited for it, the test would never create the gate. It takes
  // the gate away as it ends.
  writeExecutable(dir("bin/xdg-open"), "#!/bin/sh\nprintf '%s' \"$1\" > '" + seen.string() +
                                           ".tmp' && mv '" + seen.string() + ".tmp' '" +
                                           seen.string() + "'\nwhile [ ! -e '" + gate.string() +
                                           "' ]; do sleep 0.01; done\nrm -f '" + gate.string() +
                                           "'\n");
  // The fake comes first so that it is taken before an installed xdg-open. The system folders stay
  // on PATH because the script itself runs mv, sleep and rm.
  home.env.set("PATH", dir("bin").string() + ":/usr/bin:/bin");
  fs::path target = dir("a folder with spaces");
  ASSERT_TRUE(openPath(target).ok());
  std::ofstream(gate.string()) << "";
  // The fake writes to a .tmp file and renames it, so once seen exists it holds the whole argument
  // and can be read without a further wait.
  ASSERT_TRUE(testenv::eventually([&] { return fs::exists(seen); }));
  EXPECT_EQ(testenv::slurp(seen), target.string());
  // Done once the gate is gone: the folder goes with the test, and a fake
  // still waiting for its gate then would wait for good.
  EXPECT_TRUE(testenv::eventually([&] { return !fs::exists(gate); }));
}

TEST_F(programsTest, openPathReportsAStartFailure) {
  // The only folder on PATH is empty, so there is no xdg-open to start, and the failure has to
  // come back through openPath's result.
  setPath({"empty"});
  fs::create_directories(dir("empty"));
  auto r = openPath(dir("x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().message.rfind("启动 xdg-open 失败：", 0), 0u) << r.err().message;
}

}  // namespace
}  // namespace tolm::platform
