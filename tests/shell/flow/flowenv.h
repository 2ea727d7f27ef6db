// A desktop under test: a throw-away data folder, home and Chrome folder, the
// recording web view and a message box that records its questions.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakehost.h"
#include "fixtures/scoped_env.h"
#include "fixtures/temp_dir.h"
#include "fixtures/wait.h"
#include "shell/flow/desktop.h"

namespace tolm::testing {

namespace fs = std::filesystem;

// What the message box was asked, and its answer to questions.
class recordingBox {
 public:
  shell::msgBoxFn fn() {
    return [this](const std::string& text, shell::boxKind kind) {
      std::lock_guard lk(mu_);
      shown_.emplace_back(text, kind);
      return kind != shell::boxKind::question || yes_;
    };
  }
  void answer(bool yes) {
    std::lock_guard lk(mu_);
    yes_ = yes;
  }
  std::vector<std::pair<std::string, shell::boxKind>> shown() {
    std::lock_guard lk(mu_);
    return shown_;
  }

 private:
  std::mutex mu_;
  bool yes_ = true;
  std::vector<std::pair<std::string, shell::boxKind>> shown_;
};

// A start that connects to the direct address `url`.
inline shell::loadedConfig direct(const std::string& url) {
  shell::loadedConfig l;
  l.cfg.URL = url;
  return l;
}

// `Base` is the test's own fixture, whose SetUp runs first.
template <class Base>
class flowEnvOf : public Base {
 protected:
  flowEnvOf() { fs::create_directories(home() / ".ssh"); }

  void TearDown() override {
    if (desk_) desk_->shutdown();
    host_.stop();
    desk_.reset();
    Base::TearDown();
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path dataDir() const { return dir_ / "TolmVPS"; }
  // The user's SSH configuration as the desktop reads it; a test may point
  // it elsewhere before make().
  fs::path sshConfig() const { return sshConfig_; }

  // The desktop for `start`, set up on the UI thread as the start routine
  // does, up to (not including) its first page.
  shell::desktop& make(shell::loadedConfig start, std::string key = {}) {
    shell::desktopDeps deps{.ui = host_,
                            .box = box_.fn(),
                            .dataDir = dataDir(),
                            .sshConfig = sshConfig(),
                            .autostartOn = {},
                            .setAutostart = setAutostart_,
                            .timings = timings_};
    desk_ = std::make_unique<shell::desktop>(std::move(deps), start, std::move(key));
    host_.onUi([&] {
      desk_->bindBridge();
      desk_->installScript();
      desk_->startManagers();
      desk_->bindWizard();
    });
    return *desk_;
  }
  void begin() {
    host_.onUi([&] { desk_->begin(); });
  }

  // Waits until the attempt's task has ended, then until the loop has run
  // every task it queued.
  void settle() {
    ASSERT_TRUE(eventually([&] { return !desk_->attemptRunning(); }));
    host_.onUi([] {});
  }

  TempDir dir_{"tolm-flow-"};
  ScopedEnv local_{"LOCALAPPDATA", dir_.path().string()};
  ScopedEnv home_{"HOME", (dir_ / "home").string()};
  ScopedEnv chrome_{"TOLM_CHROME_USER_DATA", (dir_ / "chrome").string()};
  ScopedEnv xdgConfig_{"XDG_CONFIG_HOME", (dir_ / "home" / ".config").string()};
  fs::path sshConfig_ = home() / ".ssh" / "config";
  std::function<status(bool)> setAutostart_;
  shell::flowTimings timings_{.minConnecting = 0ms, .finishPause = 0ms, .addIdle = 5s};
  recordingBox box_;
  recordingHost host_;
  std::unique_ptr<shell::desktop> desk_;
};

using flowEnv = flowEnvOf<::testing::Test>;

}  // namespace tolm::testing
