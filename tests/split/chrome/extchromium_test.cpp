// The extension watch against Debian's Chromium: Chromium loads an extension
// folder written by writeExtension, writes its own records of it, and the
// watch finds it running from the expected folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/process.h"
#include "fixtures/temp_dir.h"
#include "split/chrome/chromium_run.h"
#include "split/chrome/extwatch.h"
#include "split/chrome/extwrite.h"

namespace tolm::split {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::kChromium;

// The carried extension when this build has it, else a bare manifest that
// Chromium accepts as an unpacked extension.
std::vector<extensionFile> extensionForTest() {
  auto files = embeddedExtension();
  for (const auto& f : files) {
    if (f.name == "manifest.json") return files;
  }
  static constexpr std::string_view kBare =
      "{\n  \"manifest_version\": 3,\n  \"name\": \"Tolmbay 分流\",\n  \"version\": \"1.0.0\"\n}\n";
  return {{"manifest.json", kBare}};
}

// Chromium's records of `folder` in the profile, once it has written them.
bool recorded(const fs::path& profile, const fs::path& root, const std::string& folder) {
  auto recs = readExtRecords(profile, root);
  if (!recs) return false;
  for (const auto& r : recs->recs) {
    if (r.Folder == folder) return true;
  }
  return false;
}

TEST(ExtChromium, WatchFindsTheLoadedExtension) {
  if (!fs::exists(kChromium)) GTEST_SKIP() << "no " << kChromium;
  tolm::testing::TempDir tmp;
  fs::path root = tmp / "TolmVPS" / "chrome-ext";

  chromeProfile profile{"Default", "测试", "", ""};
  ASSERT_TRUE(
      writeExtension(root, extensionForTest(), profile, {1, "off", "Default", "测试", "", "", 0}));
  const std::string folder = extFolderFor(root, extOwners(root), profile);
  ASSERT_EQ(folder, "测试（Default）");

  std::vector<std::string> argv = testing::chromiumArgs(tmp / "user-data", root / folder);
  argv.push_back("about:blank");
  tolm::testing::Child chromium(argv, testing::chromiumOptions(tmp.path()));
  ASSERT_TRUE(chromium.started()) << chromium.startError();

  // Chromium writes Preferences some seconds after start, and at shutdown.
  // Wait for the first with a bound; failing that, ask it to quit (SIGTERM is
  // a clean shutdown) and take the second.
  const fs::path prefsDir = tmp / "user-data" / "Default";
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!recorded(prefsDir, root, folder) && chromium.running() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  chromium.stop();
  ASSERT_TRUE(recorded(prefsDir, root, folder)) << chromium.log();

  auto recs = readExtRecords(prefsDir, root);
  ASSERT_TRUE(recs);
  ASSERT_EQ(recs->recs.size(), 1u);
  EXPECT_EQ(recs->recs[0], (extRecord{folder, true, false}));

  extWatch watch;
  seenBook seen;
  auto got = extChecks(watch, seen, tmp / "user-data", root, {profile}, extClock::now());
  EXPECT_EQ(got.folders.at("Default"), folder);
  EXPECT_EQ(got.checks.at("Default"), (extCheck{"ok", {}}));
}

}  // namespace
}  // namespace tolm::split
