// The Debian package of the program: what it holds and declares, and its
// installed program reaching the built-in panel. It is unpacked into a root
// of the test's own, never into the system.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "e2e/desktop_run.h"
#include "fixtures/process.h"
#include "fixtures/temp_dir.h"
#include "fixtures/wait.h"

namespace tolm::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kId = "com.tolmvps.Tolmbay";

// One package for all the tests of this file.
class PackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("tolm-package-");
    auto r =
        run({DEB_SCRIPT, BUILT_TOLMBAY, BUILT_PANEL, dir_->path().string()}, {.timeout = 300s});
    built_ = r.status == 0 ? r.out.substr(0, r.out.find('\n')) : "";
    buildLog_ = new std::string(r.out + r.err);
    if (built_.empty()) return;
    unpacked_ = unpack(dir_->path() / "root");
  }

  // Unpacks the package into `root`, emptied first.
  static bool unpack(const fs::path& root) {
    fs::remove_all(root);
    fs::create_directories(root);
    auto x = run({"/usr/bin/dpkg-deb", "-x", built_, root.string()});
    if (x.status != 0) *buildLog_ += x.err;
    return x.status == 0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete buildLog_;
  }
  void SetUp() override {
    ASSERT_FALSE(built_.empty()) << *buildLog_;
    ASSERT_TRUE(unpacked_) << *buildLog_;
  }

  static std::string field(const std::string& name) {
    return run({"/usr/bin/dpkg-deb", "-f", built_, name}).out;
  }

  static fs::path root() { return dir_->path() / "root"; }

  static inline TempDir* dir_ = nullptr;
  static inline std::string built_;
  static inline std::string* buildLog_ = nullptr;
  static inline bool unpacked_ = false;
};

TEST_F(PackageTest, HoldsTheProgramItsLauncherIconAndMetadata) {
  const fs::path exe = root() / "usr/bin/tolmbay";
  ASSERT_TRUE(fs::is_regular_file(exe));
  EXPECT_NE(fs::status(exe).permissions() & fs::perms::others_exec, fs::perms::none);
  // Stripped: the debug information stays in the build.
  EXPECT_LT(fs::file_size(exe), fs::file_size(BUILT_TOLMBAY));

  const fs::path desktop = root() / "usr/share/applications" / (std::string(kId) + ".desktop");
  const std::string entry = readFile(desktop);
  EXPECT_NE(entry.find("\nExec=tolmbay\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find(std::string("\nIcon=") + kId + "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nStartupWMClass=tolmbay\n"), std::string::npos) << entry;
  // The icon the launcher names is in the hicolor theme, the program's own.
  const fs::path icon =
      root() / "usr/share/icons/hicolor/scalable/apps" / (std::string(kId) + ".svg");
  EXPECT_EQ(readFile(icon),
            readFile(fs::path(DEB_SCRIPT).parent_path() / "../src/embedded/tolmbay.svg"));

  const fs::path meta = root() / "usr/share/metainfo" / (std::string(kId) + ".metainfo.xml");
  auto valid = run({"/usr/bin/appstreamcli", "validate", "--no-net", meta.string()});
  EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
  auto desktopValid = run({"/usr/bin/appstreamcli", "validate-tree", "--no-net", root().string()});
  EXPECT_EQ(desktopValid.status, 0) << desktopValid.out << desktopValid.err;
  EXPECT_TRUE(fs::is_regular_file(root() / "usr/share/doc/tolmbay/copyright"));
  EXPECT_TRUE(fs::is_regular_file(root() / "usr/share/man/man1/tolmbay.1.gz"));
}

// The libraries of the program and of the panel it runs, and the programs it
// starts by name.
TEST_F(PackageTest, DeclaresWhatItNeeds) {
  EXPECT_EQ(field("Package"), "tolmbay\n");
  const std::string depends = field("Depends");
  for (const char* dep : {"libwebkit2gtk-4.1-0", "libgtk-3-0", "libssh-4", "libssl3",
                          "openssh-client", "xdg-utils", "librsvg2-common", "fonts-noto-cjk"}) {
    EXPECT_NE(depends.find(dep), std::string::npos) << dep << " in " << depends;
  }
}

TEST_F(PackageTest, LintianFindsNoErrors) {
  auto r = run({"/usr/bin/lintian", "--tag-display-limit", "0", built_}, {.timeout = 600s});
  EXPECT_FALSE(std::regex_search(r.out, std::regex("(^|\n)E: "))) << r.out << r.err;
  // Lintian ends with 1 for errors only (warnings do not count).
  EXPECT_NE(r.status, 2) << r.out << r.err;
}

// The installed program, on a display of its own, opens the built-in panel.
TEST_F(PackageTest, InstalledProgramReachesTheBuiltInPanel) {
  // Where the test runner starts the program from; only this case uses it.
  ASSERT_TRUE(unpack(PACKAGE_ROOT)) << *buildLog_;
  Xvfb x;
  ASSERT_TRUE(x.ready()) << x.error();
  TempDir home("tolm-package-home-");
  DesktopRun app(home.path());
  app.writeConfig(standaloneConfig("dark"));
  ASSERT_TRUE(app.start());
  EXPECT_TRUE(
      app.waitFor(kPanelShown, 90s));
  app.shot("package-panel");
  // The panel it runs is the one the package carries, extracted at run time.
  EXPECT_TRUE(fs::exists(app.dataDir() / "bin"));
  app.command("quit");
  EXPECT_EQ(app.waitExit(60s), 0);
}

}  // namespace
}  // namespace tolm::testing
