/*
 * Checks how a start decides whether another instance already runs, using a lock tied to the data
 * folder. The fixture points XDG_RUNTIME_DIR into a temporary folder, and lockTaken plays the
 * later start by claiming the same lock through the platform layer.
 */
#include "shell/tray/instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>

#include "fixtures/scoped_env.h"
#include "fixtures/temp_dir.h"
#include "fixtures/wait.h"
#include "platform/instance.h"

namespace tolm::shell {
namespace {

namespace fs = std::filesystem;

// The lambda owns a copy of the map, and an unset name reads as an empty string.
envLookup envOf(std::map<std::string, std::string> vars) {
  return [vars](const char* name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

class alreadyRunningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    run_ = std::make_unique<testing::ScopedEnv>("XDG_RUNTIME_DIR", (dir_ / "run").string());
  }
  fs::path data() const { return dir_ / "TolmVPS"; }
  // Whether a later start finds the lock taken (it then asks for the window).
  bool lockTaken() {
    auto later = platform::singleInstance::claim(data());
    return later.ok() && (*later)->other();
  }

  testing::TempDir dir_;
  // Declared after dir_, so it is destroyed first, while the folder it names still exists.
  std::unique_ptr<testing::ScopedEnv> run_;
};

TEST_F(alreadyRunningTest, onlyInstanceKeepsTheLockAndHearsLaterStarts) {
  EXPECT_FALSE(alreadyRunning(envOf({}), data()));
  std::atomic<int> shows{0};
  // This probe is itself a later start. Its request comes before the handler is set, so it must be
  // kept until then to bring shows to 1.
  EXPECT_TRUE(lockTaken());
  onShowRequest([&] { ++shows; });
  EXPECT_TRUE(testing::eventually([&] { return shows == 1; }));
  EXPECT_TRUE(alreadyRunning(envOf({}), data()));
  EXPECT_TRUE(testing::eventually([&] { return shows == 2; }));
}

TEST_F(alreadyRunningTest, allowMultiTakesNoLock) {
  EXPECT_FALSE(alreadyRunning(envOf({{"TOLM_ALLOW_MULTI", "1"}}), data()));
  EXPECT_FALSE(lockTaken());
  onShowRequest([] {});  // no lock: nothing to hear
}

TEST_F(alreadyRunningTest, noLockRunsAlone) {
  // A regular file as the parent makes the data folder impossible to create.
  ASSERT_TRUE(testing::writeFile(dir_ / "file", "x"));
  EXPECT_FALSE(alreadyRunning(envOf({}), dir_ / "file" / "TolmVPS"));
}

}  // namespace
}  // namespace tolm::shell
