// The extension watch: the stamp cache over Chrome's preference files, the
// "pending" rule, the verdicts per profile, and the words for the split page.
#include "split/chrome/extwatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "split/chrome/extstate.h"
#include "split/chrome/extwrite.h"
#include "split/chrome/opencount.h"
#include "split/extprefs.h"

namespace tolm::split {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using tolm::split::testing::prefsExt;
using tolm::split::testing::prefsText;
using tolm::testing::TempDir;
using tolm::testing::writeFile;

// The watch takes its clock as an argument, so ages count from this fixed moment and limits can be
// tested to the second without sleeping.
const extTime kNow = extClock::from_time_t(1767225600);  // 2026-01-01

// Each test gets a fresh temporary folder and a fresh watch_. Within one test watch_ keeps its
// state between calls, so their order matters.
class Watch : public ::testing::Test {
 protected:
  fs::path profile(const std::string& dir) { return userData_ / dir; }
  // Chromium's Preferences of `dir` with our folders on (true) or off, last
  // written at `at`.
  void prefs(const std::string& dir, const std::vector<std::pair<std::string, bool>>& folders,
             extTime at) {
    // Each folder gets its own id of 32 equal letters, 'a' for the first, 'b' for the second. An
    // enabled folder carries an empty JSON array, a disabled one the array [1]: the braces around
    // the 1 make a list, not a number.
    std::vector<prefsExt> exts;
    char id = 'a';
    for (const auto& [folder, on] : folders) {
      exts.push_back({std::string(32, id++), (root_ / folder).string(), std::nullopt,
                      on ? nlohmann::json::array() : nlohmann::json{1}, 8});
    }
    fs::create_directories(profile(dir));
    ASSERT_TRUE(writeFile(profile(dir) / "Preferences", prefsText(exts)));
    // Writing the file moves its time to the real clock, so the wanted time has to be set
    // afterwards.
    setTime(dir, at);
  }
  void setTime(const std::string& dir, extTime at) {
    fs::last_write_time(profile(dir) / "Preferences", std::chrono::file_clock::from_sys(at));
  }

  // tmp_ has to stay first: members are initialised in the order they are declared, and the two
  // paths below are built from it.
  TempDir tmp_;
  fs::path userData_ = tmp_ / "user-data";
  fs::path root_ = tmp_ / "TolmVPS" / "chrome-ext";
  extWatch watch_;
  testing::openCount opens_;
};

TEST_F(Watch, StampNamesEachFileThatExists) {
  fs::create_directories(profile("Default"));
  EXPECT_EQ(prefsStamp(profile("Default")), "");
  prefs("Default", {}, kNow);
  const auto size = fs::file_size(profile("Default") / "Preferences");
  // The stamp carries the time in whole nanoseconds, here 1767225600000000000. The space after it
  // in the expected prefix keeps a longer number from matching.
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(kNow.time_since_epoch()).count();
  EXPECT_TRUE(
      prefsStamp(profile("Default"))
          .starts_with("Preferences " + std::to_string(size) + " " + std::to_string(ns) + " "));
  ASSERT_TRUE(writeFile(profile("Default") / "Secure Preferences", "{}"));
  EXPECT_TRUE(prefsStamp(profile("Default")).starts_with("Secure Preferences "));
}

TEST_F(Watch, UnchangedFilesAreNotReadAgain) {
  prefs("Default", {{"Aaaa", true}}, kNow - seconds(60));
  // Watching starts after prefs() has written the file, so the count below holds only the opens
  // made by records().
  ASSERT_TRUE(opens_.watch(profile("Default")));
  auto [first, usable] = watch_.records(profile("Default"), root_, kNow);
  ASSERT_TRUE(usable);
  EXPECT_EQ(first.recs, (std::vector<extRecord>{{"Aaaa", true, false}}));
  EXPECT_EQ(first.at, kNow - seconds(60));
  EXPECT_EQ(opens_.take("Preferences"), 1);

  auto [same, usable2] = watch_.records(profile("Default"), root_, kNow + seconds(5));
  ASSERT_TRUE(usable2);
  EXPECT_EQ(same.recs, first.recs);
  // The time of reading moves on although the file was not opened: a matching stamp renews the
  // entry.
  EXPECT_EQ(same.read, kNow + seconds(5));
  EXPECT_EQ(opens_.take("Preferences"), 0);
}

TEST_F(Watch, EveryChangeIsReadAgain) {
  struct change {
    const char* what;
    std::function<void()> make;
    extTime at;  // the time the records then carry
  };
  const std::vector<change> changes = {
      {"other bytes of the same size under the same time",
       [&] {
         // Aaaa and Bbbb are equally long and prefs() puts the old time back, so neither size nor
         // modification time gives this rewrite away.
         prefs("Default", {{"Bbbb", true}}, kNow - seconds(60));
       },
       kNow - seconds(60)},
      {"replaced by a rename under the same time",
       [&] {
         // The staged copy matches in size and time too; the rename puts a different file under
         // the old name.
         prefs("Staging", {{"Bbbb", true}}, kNow - seconds(60));
         fs::rename(profile("Staging") / "Preferences", profile("Default") / "Preferences");
       },
       kNow - seconds(60)},
      {"a new time",
       [&] {
         prefs("Default", {{"Bbbb", true}}, kNow - seconds(30));
       },
       kNow - seconds(30)},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    extWatch watch;
    prefs("Default", {{"Aaaa", true}}, kNow - seconds(60));
    ASSERT_TRUE(watch.records(profile("Default"), root_, kNow).second);
    c.make();
    auto [fresh, usable] = watch.records(profile("Default"), root_, kNow + seconds(6));
    ASSERT_TRUE(usable);
    // Being usable would prove little, since six seconds after a good reading the old entry would
    // still do. The new folder name shows that the file was read again.
    EXPECT_EQ(fresh.recs, (std::vector<extRecord>{{"Bbbb", true, false}}));
    EXPECT_EQ(fresh.at, c.at);
  }
}

TEST_F(Watch, UnreadableRecordsStayUsableBriefly) {
  prefs("Default", {{"Default", true}}, kNow - seconds(60));
  ASSERT_TRUE(watch_.records(profile("Default"), root_, kNow).second);
  // Chrome is in the middle of replacing the file.
  ASSERT_TRUE(writeFile(profile("Default") / "Preferences", "{\"extensions\":"));
  // The last good reading was at kNow: nine seconds later the old records still serve, ten seconds
  // later they do not. Had the failed reading here renewed the entry, it would be one second old
  // at the next call and still usable.
  auto [cached, usable] = watch_.records(profile("Default"), root_, kNow + seconds(9));
  EXPECT_TRUE(usable);
  EXPECT_EQ(cached.recs, (std::vector<extRecord>{{"Default", true, false}}));
  // The failed reading does not renew the entry.
  EXPECT_FALSE(watch_.records(profile("Default"), root_, kNow + seconds(10)).second);

  // Never read: unusable at once.
  fs::create_directories(profile("Profile 1"));
  EXPECT_FALSE(watch_.records(profile("Profile 1"), root_, kNow).second);
}

TEST_F(Watch, VerdictsPerProfile) {
  prefs("Default", {{"Default", true}}, kNow - seconds(60));
  prefs("Profile 1", {{"P1", true}, {"Default", true}}, kNow - seconds(60));
  prefs("Profile 2", {{"P2", false}}, kNow - seconds(60));
  fs::create_directories(profile("Profile 3"));  // Chrome has not written anything
  // The map of hellos is empty, so pending plays no part. Profile 1 has its own folder and a
  // foreign one, which the verdict names. Profile 3 has no preference file to judge by, so it is
  // unknown, not missing.
  auto got = watch_.check(
      userData_, root_, {"Default", "Profile 1", "Profile 2", "Profile 3"},
      {{"Default", "Default"}, {"Profile 1", "P1"}, {"Profile 2", "P2"}, {"Profile 3", "P3"}}, {},
      kNow);
  EXPECT_EQ(got.at("Default"), (extCheck{"ok", {}}));
  EXPECT_EQ(got.at("Profile 1"), (extCheck{"extra", {"Default"}}));
  EXPECT_EQ(got.at("Profile 2"), (extCheck{"off", {}}));
  EXPECT_EQ(got.at("Profile 3"), (extCheck{"unknown", {}}));
}

TEST_F(Watch, PendingWhileChromeHasNotWrittenItsRecords) {
  prefs("Default", {}, kNow - seconds(60));
  std::map<std::string, std::string> expected{{"Default", "Default"}};
  std::map<std::string, extTime> hello{{"Default", kNow - seconds(30)}};
  auto at = [&](seconds later) {
    return watch_.check(userData_, root_, {"Default"}, expected, hello, kNow + later)
        .at("Default")
        .State;
  };
  // The hello is newer than the preference file, 30 against 60 seconds old, so the extension may
  // be running before Chrome has recorded it. This first check starts the wait: 20 seconds on it
  // is still pending, 21 seconds on it is unknown.
  EXPECT_EQ(at(seconds(0)), "pending");
  EXPECT_EQ(at(seconds(20)), "pending");
  EXPECT_EQ(at(seconds(21)), "unknown");

  // Chrome wrote its records: ok, and the pending time is forgotten.
  prefs("Default", {{"Default", true}}, kNow + seconds(25));
  EXPECT_EQ(at(seconds(26)), "ok");
  prefs("Default", {}, kNow + seconds(27));
  // The hello has to be later than the file's new time, 28 against 27, to count as evidence.
  hello["Default"] = kNow + seconds(28);
  // This is 29 seconds after the first check, past the 20 that were allowed, so pending shows that
  // the ok in between made the wait start anew.
  EXPECT_EQ(at(seconds(29)), "pending");
}

TEST_F(Watch, NoPendingWithoutEvidence) {
  prefs("Default", {}, kNow - seconds(60));
  struct Case {
    const char* what;
    std::map<std::string, extTime> hello;
    std::string want;
  };
  // In the last case the hello is one second older than the file, 61 against 60: Chrome wrote
  // after it and still recorded no folder, so there is nothing to wait for.
  std::vector<Case> cases = {
      {"no hello", {}, "missing"},
      {"hello too old", {{"Default", kNow - seconds(90)}}, "missing"},
      {"hello before Chrome last wrote", {{"Default", kNow - seconds(61)}}, "missing"},
  };
  for (const auto& c : cases) {
    auto got = watch_.check(userData_, root_, {"Default"}, {{"Default", "Default"}}, c.hello, kNow);
    EXPECT_EQ(got.at("Default").State, c.want) << c.what;
  }

  // The expected folder runs in another profile, after the hello: that hello
  // may well have come from there.
  prefs("Profile 1", {{"Default", true}}, kNow - seconds(60));
  // A hello 30 seconds old was enough for pending in the test above, where a single profile was
  // checked. Here the folder Default is on in Profile 1, and that tips the verdict.
  auto got = watch_.check(userData_, root_, {"Default", "Profile 1"},
                          {{"Default", "Default"}, {"Profile 1", "P1"}},
                          {{"Default", kNow - seconds(30)}}, kNow);
  EXPECT_EQ(got.at("Default").State, "missing");
}

TEST_F(Watch, ExtChecksUseTheFoldersAndTheHellos) {
  std::vector<extensionFile> files{{"manifest.json", "{\"name\": \"Tolmbay 分流\"}"}};
  std::vector<chromeProfile> profiles{{"Default", "个人", "", ""}, {"Profile 1", "工作", "", ""}};
  // Only the first profile gets a real folder. Its name is built from Name and Dir, and the
  // preferences below must carry that same name to give ok.
  ASSERT_TRUE(writeExtension(root_, files, profiles[0], {1, "off", "Default", "个人", "", "", 0}));
  prefs("Default", {{"个人（Default）", true}}, kNow - seconds(60));
  prefs("Profile 1", {}, kNow - seconds(60));
  seenBook seen;
  seen.hello("Profile 1", "0a1b2c3d", kNow - seconds(5));

  auto got = extChecks(watch_, seen, userData_, root_, profiles, kNow);
  EXPECT_EQ(got.folders.at("Default"), "个人（Default）");
  EXPECT_EQ(got.folders.at("Profile 1"), "工作（Profile 1）");
  EXPECT_EQ(got.checks.at("Default"), (extCheck{"ok", {}}));
  EXPECT_EQ(got.checks.at("Profile 1"), (extCheck{"pending", {}}));
  ASSERT_EQ(got.owners->size(), 1u);
  EXPECT_EQ(got.owners->begin()->second.Profile, "Default");

  // A folder made since is seen by the very next check.
  ASSERT_TRUE(
      writeExtension(root_, files, profiles[1], {1, "off", "Profile 1", "工作", "", "", 0}));
  got = extChecks(watch_, seen, userData_, root_, profiles, kNow + seconds(2));
  EXPECT_EQ(got.owners->size(), 2u);
  EXPECT_EQ(got.owners->at("工作（Profile 1）").Profile, "Profile 1");
}

TEST(SeenBook, HelloChangeAndForget) {
  seenBook b;
  EXPECT_FALSE(b.seen("Default"));
  b.hello("Default", "0a1b2c3d", kNow);
  b.hello("Default", "deadbeef", kNow + seconds(1));
  b.markChanged("Default", kNow + seconds(2));
  EXPECT_EQ(b.seen("Default"), (extSeen{kNow + seconds(1), "deadbeef"}));
  EXPECT_EQ(b.changed("Default"), kNow + seconds(2));
  EXPECT_EQ(b.helloTimes(), (std::map<std::string, extTime>{{"Default", kNow + seconds(1)}}));
  b.forget("Default");
  EXPECT_FALSE(b.seen("Default"));
  // Forgetting drops the hello but keeps the time of the last change.
  EXPECT_EQ(b.changed("Default"), kNow + seconds(2));
}

TEST(ExtReady, Sentences) {
  struct Case {
    std::string state, want;
  };
  // Success is compared as an empty string, and only "ok" gives it. An empty state is refused in
  // the same words as "unknown".
  std::vector<Case> cases = {
      {"ok", ""},
      {"off", "工作 的扩展被关掉了，请先在 chrome://extensions 里打开它"},
      {"extra", "工作 里装了别的用户的扩展，请先移除"},
      {"wrong", "工作 里装了别的用户的扩展，请先移除"},
      {"dev_off", "工作 的「开发者模式」关着，请先在 chrome://extensions 里打开它"},
      {"missing", "请先给 工作 装好扩展"},
      {"pending", "正在等 Chrome 写好扩展记录，请过十几秒再试"},
      {"unknown", "没法确认 工作 的扩展装没装对，为安全起见没有打开"},
      {"", "没法确认 工作 的扩展装没装对，为安全起见没有打开"},
  };
  for (const auto& c : cases) {
    auto st = extReady("工作", c.state);
    EXPECT_EQ(st ? std::string() : st.err().message, c.want) << c.state;
  }
}

TEST(CardState, EveryState) {
  const auto ago = [](int s) { return std::optional<extTime>(kNow - seconds(s)); };
  const std::optional<extTime> never;
  struct Case {
    std::string exitState, extState;
    std::optional<extTime> hello;
    bool fromBound;
    std::optional<extTime> changed;
    std::string want;
  };
  // An empty exit state gives "none" whatever the extension says. With both sides "ok" the hello
  // decides: 89 seconds old and from the bound side is "ok" even just after a change, 90 is too
  // old. Without a fresh hello a change 44 seconds ago still reads "connecting", one 45 seconds
  // ago "idle". A fresh hello with fromBound false is "connecting" too.
  std::vector<Case> cases = {
      {"", "ok", ago(1), true, never, "none"},
      {"", "missing", never, false, never, "none"},
      {"ok", "wrong", ago(1), true, never, "wrong_ext"},
      {"ok", "extra", ago(1), true, never, "extra_ext"},
      {"ok", "missing", never, false, never, "need_ext"},
      {"ok", "off", never, false, never, "ext_off"},
      {"ok", "dev_off", never, false, never, "ext_off"},
      {"ok", "pending", ago(1), true, never, "connecting"},
      {"ok", "unknown", ago(1), true, never, "ext_unknown"},
      {"down-state", "", ago(1), true, never, "ext_unknown"},
      {"starting", "ok", ago(1), true, never, "connecting"},
      {"retry", "ok", ago(1), true, never, "down"},
      {"mismatch", "ok", ago(1), true, never, "down"},
      {"error", "ok", ago(1), true, never, "down"},
      {"off", "ok", ago(1), true, never, "down"},
      {"ok", "ok", ago(10), true, never, "ok"},
      {"ok", "ok", ago(89), true, ago(1), "ok"},
      {"ok", "ok", ago(10), false, never, "connecting"},
      {"ok", "ok", ago(120), true, ago(60), "idle"},
      {"ok", "ok", ago(90), true, ago(45), "idle"},
      {"ok", "ok", never, false, never, "idle"},
      {"ok", "ok", ago(120), true, ago(44), "connecting"},
      {"ok", "ok", never, false, ago(10), "connecting"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cardState(c.exitState, c.extState, c.hello, c.fromBound, c.changed, kNow), c.want)
        << c.exitState << "/" << c.extState;
  }
}

}  // namespace
}  // namespace tolm::split
