// Chrome's records of our extension: both preference files, both forms of
// the records, the folder test and the verdict.
#include "split/chrome/extrecords.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "split/extprefs.h"

namespace tolm::split {
namespace {

namespace fs = std::filesystem;
using tolm::split::testing::prefsExt;
using tolm::split::testing::prefsText;
using tolm::testing::TempDir;
using tolm::testing::writeFile;

// The tests that use this path create nothing on disk, so the path matching they check has to work
// for folders that do not exist.
const fs::path kRoot = "/home/u/.local/share/TolmVPS/chrome-ext";

// Chrome's extension IDs are 32 letters from a to p. The tests stay within that range and give
// each entry its own letter, since the ID is the entry's key in the settings object and a repeated
// one would collide.
std::string id(char c) {
  return std::string(32, c);
}

TEST(ExtRecords, DisableReasons) {
  struct Case {
    const char* raw;  // nullptr: absent
    bool ok;
    std::uint64_t bits;
  };
  // Both forms must come to the same bit set: 16777217 is 16777216 + 1, so the plain number and
  // the list [1, 16777216] agree. List items are joined by OR, not added: [2,2,4] gives 6, where a
  // sum would give 8. Absent, null and empty all mean no reasons, while a value of another type is
  // an error and not zero.
  std::vector<Case> cases = {
      {nullptr, true, 0},
      {"null", true, 0},
      {"[]", true, 0},
      {"0", true, 0},
      {"1", true, 1},
      {"16777217", true, 16777217},
      {"[1, 16777216]", true, 16777217},
      {"[2,2,4]", true, 6},
      {"\"1\"", false, 0},
      {"1.5", false, 0},
      {"[1,\"x\"]", false, 0},
      {"{}", false, 0},
      {"true", false, 0},
  };
  for (const auto& c : cases) {
    // The parsed value needs a name because its address is passed on. The absent case passes a
    // null pointer instead, which is distinct from a pointer to a JSON null.
    nlohmann::json raw = c.raw ? nlohmann::json::parse(c.raw) : nlohmann::json();
    auto got = disableReasons(c.raw ? &raw : nullptr);
    ASSERT_EQ(got.ok(), c.ok) << (c.raw ? c.raw : "absent");
    EXPECT_EQ(got ? *got : 0, c.bits) << c.raw;
    EXPECT_EQ(got ? "" : got.err().message, got ? "" : "读不懂 Chrome 的扩展记录");
  }
}

// The result is the first path component below the root, or empty when the path is not strictly
// inside it.
TEST(ExtRecords, FolderUnderTheRoot) {
  TempDir tmp;
  fs::path real = tmp / "real-ext";
  fs::create_directories(real / "Default");
  fs::path link = tmp / "link-ext";
  // Gives one folder two spellings, so that a comparison of the text alone would fail for the last
  // cases.
  fs::create_directory_symlink(real, link);

  struct Case {
    fs::path root, path;
    std::string want;
  };
  // Matching goes by whole components, so "chrome-ext2" is not inside "chrome-ext", and a deeper
  // path still yields only its top folder. Letter case in the root is ignored, ".." is resolved
  // before comparing, and a relative path never matches.
  std::vector<Case> cases = {
      {kRoot, kRoot / "Default", "Default"},
      {kRoot, kRoot / "工作（Profile 3）" / "sub", "工作（Profile 3）"},
      {kRoot.string() + "/", kRoot / "Default", "Default"},
      {kRoot, "/HOME/U/.local/share/tolmvps/CHROME-EXT/Default", "Default"},
      {kRoot, kRoot / "x" / ".." / "Default", "Default"},
      {kRoot, kRoot / ".." / "other" / "Default", ""},
      {kRoot, kRoot, ""},
      {kRoot, kRoot.string() + "/", ""},
      {kRoot, "/home/u/.local/share/TolmVPS/chrome-ext2/Default", ""},
      {kRoot, "/opt/elsewhere/Default", ""},
      {kRoot, "chrome-ext/Default", ""},
      // The root given through a link matches the records' real path.
      {link, real / "Default", "Default"},
      {link, link / "Default", "Default"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folderUnder(c.root, c.path), c.want) << c.root << " " << c.path;
  }
}

TEST(ExtRecords, BothFormsOfTheRecords) {
  // An extension counts as on only if nothing speaks against it: state 1 with reason 1 is still
  // off. The last field of the expected record turns true for the list holding 16777216, not for
  // reason 1 alone. Entry h ends in "Default" like ours, so its parent folder is what rules it
  // out.
  std::vector<prefsExt> exts = {
      // Windows form: state and an integer bit set.
      {id('a'), (kRoot / "Default").string(), 1, 0, 4},
      {id('b'), (kRoot / "Off").string(), 0, 0, 4},
      {id('c'), (kRoot / "StateOnButReasons").string(), 1, 1, 4},
      // Chromium 156 on Linux: no state, a list of reasons, location 8.
      {id('d'), (kRoot / "Loaded").string(), std::nullopt, nlohmann::json::array(), 8},
      {id('e'), (kRoot / "DevOff").string(), std::nullopt, {1, 16777216}, 8},
      {id('f'), (kRoot / "UserOff").string(), std::nullopt, {1}, 8},
      {id('g'), (kRoot / "NoReasons").string(), std::nullopt, nullptr, 8},
      // Not ours: another folder and a component extension.
      {id('h'), "/opt/other-ext/Default", 1, 0, 4},
      {id('i'), "/usr/lib/chromium/resources/pdf", std::nullopt, nullptr, 5},
  };
  auto got = parseExtRecords(prefsText(exts), kRoot);
  ASSERT_TRUE(got) << got.err().message;
  EXPECT_TRUE(got->hadSettings);
  // The vectors are compared in order, so the records must come sorted by folder name and not by
  // ID: "DevOff" (e) precedes "Loaded" (d).
  EXPECT_EQ(got->recs, (std::vector<extRecord>{{"Default", true, false},
                                               {"DevOff", false, true},
                                               {"Loaded", true, false},
                                               {"NoReasons", true, false},
                                               {"Off", false, false},
                                               {"StateOnButReasons", false, false},
                                               {"UserOff", false, false}}));
}

TEST(ExtRecords, FilesWithoutRecordsAndBadFiles) {
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    bool hadSettings;
  };
  // hadSettings tells whether the settings object exists, even an empty one. A null entry or one
  // without a path is tolerated, but a wrong type fails the whole file. That holds for the state
  // of an entry outside the root too, as "/a" shows.
  std::vector<Case> cases = {
      {"no extensions", R"({"profile":{"name":"x"}})", true, false},
      {"no settings", R"({"extensions":{"alerts":{}}})", true, false},
      {"empty settings", R"({"extensions":{"settings":{}}})", true, true},
      {"entry null", R"({"extensions":{"settings":{"x":null}}})", true, true},
      {"entry without path", R"({"extensions":{"settings":{"x":{"state":1}}}})", true, true},
      {"not JSON", R"({"extensions":)", false, false},
      {"extensions not an object", R"({"extensions":[1]})", false, false},
      {"settings not an object", R"({"extensions":{"settings":"x"}})", false, false},
      {"entry not an object", R"({"extensions":{"settings":{"x":3}}})", false, false},
      {"path not a string", R"({"extensions":{"settings":{"x":{"path":3}}}})", false, false},
      {"state not an integer", R"({"extensions":{"settings":{"x":{"path":"/a","state":"1"}}}})",
       false, false},
      {"reasons not readable",
       R"({"extensions":{"settings":{"x":{"path":")" + (kRoot / "D").string() +
           R"(","disable_reasons":{}}}}})",
       false, false},
  };
  for (const auto& c : cases) {
    auto got = parseExtRecords(c.text, kRoot);
    ASSERT_EQ(got.ok(), c.ok) << c.what;
    // A failed parse has no value to look into, so the check stops at got and the bad files expect
    // false.
    EXPECT_EQ(got && got->hadSettings, c.hadSettings) << c.what;
    EXPECT_EQ(got ? "" : got.err().message, got ? "" : "读不懂 Chrome 的扩展记录") << c.what;
  }
}

TEST(ExtRecords, ReadsTheFileThatHasRecords) {
  TempDir tmp;
  fs::path root = tmp / "chrome-ext";
  fs::path profile = tmp / "user-data" / "Default";
  fs::create_directories(profile);

  // The profile folder exists but holds neither file, which has its own message, apart from the
  // one for unreadable records.
  auto missing = readExtRecords(profile, root);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.err().message, "没有找到 Chrome 的扩展记录");

  // Chromium on Linux: Secure Preferences holds only its MACs.
  ASSERT_TRUE(writeFile(profile / "Secure Preferences",
                        R"({"protection":{"macs":{"extensions":{"settings":{}}}}})"));
  ASSERT_TRUE(writeFile(profile / "Preferences",
                        prefsText({{id('a'), (root / "Default").string(), std::nullopt, {}, 8}})));
  // The settings nested under protection.macs do not count as records, so reading goes on to
  // Preferences.
  auto chromium = readExtRecords(profile, root);
  ASSERT_TRUE(chromium) << chromium.err().message;
  EXPECT_EQ(chromium->recs, (std::vector<extRecord>{{"Default", true, false}}));
  // The time reported is that of the file the records came from, brought from the file clock to
  // the system clock and to extClock's precision before comparing.
  EXPECT_EQ(chromium->at,
            std::chrono::time_point_cast<extClock::duration>(
                std::chrono::file_clock::to_sys(fs::last_write_time(profile / "Preferences"))));

  // Windows: Secure Preferences has them and wins.
  ASSERT_TRUE(writeFile(profile / "Secure Preferences",
                        prefsText({{id('a'), (root / "Default").string(), 0, 0, 4}})));
  // Both files now name the same folder, on in Preferences and off here. The single record that is
  // off shows that the files are not merged.
  auto windows = readExtRecords(profile, root);
  ASSERT_TRUE(windows);
  EXPECT_EQ(windows->recs, (std::vector<extRecord>{{"Default", false, false}}));

  // A broken file is an error, not a fall-through to the other file.
  ASSERT_TRUE(writeFile(profile / "Secure Preferences", "{\"extensions\": {"));
  // Preferences still holds a good record, so falling through to it would show up as a success.
  auto broken = readExtRecords(profile, root);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.err().message, "读不懂 Chrome 的扩展记录");

  // A folder where a file should be is an error of reading it.
  fs::remove(profile / "Secure Preferences");
  // The file has to be removed first, as a directory cannot be created over it.
  fs::create_directory(profile / "Secure Preferences");
  EXPECT_FALSE(readExtRecords(profile, root));
}

TEST(ExtRecords, Judgement) {
  struct Case {
    const char* what;
    std::string expected;
    std::vector<extRecord> recs;
    std::string state;
    std::vector<std::string> others;
  };
  // Only other folders that are on are listed and affect the verdict: with ours on they make it
  // "extra", with ours off or absent "wrong". Names are compared without regard to case, so
  // "default" replaces the earlier "Default" and its dev_off stands. An empty expected name
  // matches no record here, which leaves "Other" as wrong.
  std::vector<Case> cases = {
      {"nothing", "Default", {}, "missing", {}},
      {"ours on", "Default", {{"Default", true, false}}, "ok", {}},
      {"letter case", "Default", {{"DEFAULT", true, false}}, "ok", {}},
      {"ours off", "Default", {{"Default", false, false}}, "off", {}},
      {"developer mode", "Default", {{"Default", false, true}}, "dev_off", {}},
      {"ours and another",
       "Default",
       {{"Default", true, false}, {"Other", true, false}},
       "extra",
       {"Other"}},
      {"only another", "Default", {{"Other", true, false}}, "wrong", {"Other"}},
      {"ours off and another",
       "Default",
       {{"Default", false, false}, {"Other", true, false}},
       "wrong",
       {"Other"}},
      {"another that is off", "Default", {{"Other", false, false}}, "missing", {}},
      {"later record wins",
       "Default",
       {{"Default", true, false}, {"default", false, true}},
       "dev_off",
       {}},
      {"no expected folder", "", {{"Other", true, false}}, "wrong", {"Other"}},
  };
  for (const auto& c : cases) {
    auto j = judgeExt(c.expected, c.recs);
    EXPECT_EQ(j.state, c.state) << c.what;
    EXPECT_EQ(j.others, c.others) << c.what;
  }
}

}  // namespace
}  // namespace tolm::split
