/*
 * Checks that hintBudget grants two hints in total and keeps the count as text in tray-hint inside
 * the data folder. Each table case gets a fresh folder, calls the function three times, then
 * compares the answers and the final file text.
 */
#include "shell/tray/hintbudget.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"

namespace tolm::shell {
namespace {

namespace fs = std::filesystem;

TEST(hintBudget, threeRuns) {
  struct tc {
    std::string name;
    std::optional<std::string> before;  // the file's text; none: no file
    std::vector<bool> answers;          // of three runs in a row
    std::string after;
  };
  // Starting from "1", the first call returns true and stores "2", and the next two return false.
  // Text that is no valid count, "-5" included, starts from zero, while an oversized number counts
  // as used up and stays unchanged.
  const std::vector<tc> cases = {
      {"first start", std::nullopt, {true, true, false}, "2"},
      {"shown once", "1", {true, false, false}, "2"},
      {"used up", "2", {false, false, false}, "2"},
      {"far beyond", "7", {false, false, false}, "7"},
      {"line end and spaces", " 1\n", {true, false, false}, "2"},
      {"garbage", "lots", {true, true, false}, "2"},
      {"empty", "", {true, true, false}, "2"},
      {"number with garbage", "1x", {true, true, false}, "2"},
      {"negative", "-5", {true, true, false}, "2"},
      {"too large to read",
       "99999999999999999999999",
       {false, false, false},
       "99999999999999999999999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path data = dir / "TolmVPS";
    // Without a seed the data folder does not exist either, so hintBudget has to create it.
    if (c.before) {
      fs::create_directories(data);
      ASSERT_TRUE(testing::writeFile(data / "tray-hint", *c.before));
    }
    std::vector<bool> got;
    for (int run = 0; run < 3; ++run) got.push_back(hintBudget(data));
    EXPECT_EQ(got, c.answers);
    EXPECT_EQ(testing::readFile(data / "tray-hint"), c.after);
  }
}

TEST(hintBudget, unreadableCountsAsZero) {
  testing::TempDir dir;
  // A folder in the file's place can be neither read nor written as a file.
  fs::create_directories(dir / "tray-hint");
  EXPECT_TRUE(hintBudget(dir.path()));
}

}  // namespace
}  // namespace tolm::shell
