/*
 * Checks how the start-up colour is chosen, in two layers. The table passes its own preference
 * callback to startupBackground, so it controls the desktop's answer and counts the questions. The
 * fakeGsettings tests use the default lookup instead: systemPrefersLight runs a script placed
 * first on PATH, and its output and exit status decide the colour.
 */
#include "shell/start/background.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <ostream>

#include "fixtures/scoped_env.h"
#include "fixtures/temp_dir.h"

namespace tolm::shell {
namespace {

struct backgroundCase {
  const char* name;
  std::string theme;
  std::optional<bool> prefersLight;
  std::string want;
  bool asks;  // whether the desktop's preference is consulted
};
void PrintTo(const backgroundCase& c, std::ostream* os) {
  *os << c.name;
}

// The dark and light rows carry a preference that contradicts the theme, so a result that followed
// the desktop would fail. Names match by exact case: "Light" gets the dark colour, and the desktop
// is not asked.
const backgroundCase kCases[] = {
    {"dark", "dark", true, "FF0B0D17", false},
    {"light", "light", false, "FFF4F5FB", false},
    {"system_light", "system", true, "FFF4F5FB", true},
    {"system_dark", "system", false, "FF0B0D17", true},
    {"system_unknown", "system", std::nullopt, "FF0B0D17", true},
    {"unknown_theme", "Light", true, "FF0B0D17", false},
};

class startupBackgroundTable : public ::testing::TestWithParam<backgroundCase> {};

TEST_P(startupBackgroundTable, choosesTheColour) {
  const backgroundCase& c = GetParam();
  int asked = 0;
  std::string got = startupBackground(c.theme, [&] {
    ++asked;
    return c.prefersLight;
  });
  EXPECT_EQ(got, c.want);
  EXPECT_EQ(asked, c.asks ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(cases, startupBackgroundTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(colorSchemeIsLight, onlyPreferLightIsLight) {
  EXPECT_TRUE(colorSchemeIsLight("'prefer-light'\n"));
  EXPECT_FALSE(colorSchemeIsLight("'prefer-dark'\n"));
  EXPECT_FALSE(colorSchemeIsLight("'default'\n"));
  EXPECT_FALSE(colorSchemeIsLight(""));
}

// Puts a stand-in `gsettings` first on PATH for one test.
class fakeGsettings : public ::testing::Test {
 protected:
  void install(const std::string& script) {
    ASSERT_TRUE(tolm::testing::writeFile(dir_ / "gsettings", "#!/bin/sh\n" + script + "\n", 0755));
    const char* old = ::getenv("PATH");
    path_ = std::make_unique<tolm::testing::ScopedEnv>(
        "PATH", dir_.path().string() + ":" + (old != nullptr ? old : "/usr/bin:/bin"));
  }

  tolm::testing::TempDir dir_;
  // Members are destroyed in reverse order, so the PATH override ends while the folder it names
  // still exists.
  std::unique_ptr<tolm::testing::ScopedEnv> path_;
};

TEST_F(fakeGsettings, readsPreferLight) {
  // The script answers only when its joined arguments are exactly this query. With other arguments
  // `test` fails, nothing is printed and the status is not zero.
  install(R"(test "$*" = "get org.gnome.desktop.interface color-scheme" && echo "'prefer-light'")");
  EXPECT_EQ(systemPrefersLight(), std::optional<bool>(true));
  EXPECT_EQ(startupBackground("system"), "FFF4F5FB");
}

TEST_F(fakeGsettings, anyOtherSchemeIsDark) {
  install("echo \"'prefer-dark'\"");
  EXPECT_EQ(systemPrefersLight(), std::optional<bool>(false));
}

TEST_F(fakeGsettings, aFailingReaderIsUnknown) {
  // The output alone would mean light; the exit status of 1 must outweigh it, leaving the
  // preference unknown and the colour dark.
  install("echo \"'prefer-light'\"; echo 'No such key' >&2; exit 1");
  EXPECT_EQ(systemPrefersLight(), std::nullopt);
  EXPECT_EQ(startupBackground("system"), "FF0B0D17");
}

}  // namespace
}  // namespace tolm::shell
