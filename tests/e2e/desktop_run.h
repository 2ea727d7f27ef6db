// The real tolmbay program on a virtual display, driven through its test
// control socket: a throw-away home and data folder, a private Xvfb, and
// helpers that wait for what the window shows.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/process.h"
#include "fixtures/temp_dir.h"
#include "fixtures/uictl.h"
#include "fixtures/xvfb.h"

namespace tolm::testing {

using json = UiControl::json;

// The stand-in panel is on show, logged in with the desktop key: its first
// reading has arrived and the view of the address is shown.
inline constexpr const char* kPanelShown =
    "location.protocol === 'http:' && location.hostname === '127.0.0.1' && "
    "window.tolmDesktop && document.getElementById('login') && "
    "document.getElementById('login').classList.contains('hidden') && "
    "document.body.dataset.ready === '1' && "
    "!document.getElementById(location.pathname.startsWith('/admin') && location.hash.length > 1 "
    "? 'view-' + location.hash.slice(1) : 'view-overview').classList.contains('hidden')";

// The folder for the screenshots the tests keep.
std::filesystem::path shotsDir();

// desktop.json for standalone mode with `theme`, its panel on a port run of
// this test's own.
json standaloneConfig(const std::string& theme);

// openbox on the display DISPLAY names, for the cases that need a window
// manager (minimising), once it has taken the screen. Its files are in `home`.
class WindowManager {
 public:
  explicit WindowManager(const std::filesystem::path& home);
  bool ready() const { return ready_; }
  std::string log() const { return wm_.log(); }

 private:
  Child wm_;
  bool ready_ = false;
};

class DesktopRun {
 public:
  // `home` is the user's home folder (HOME); the data folder lives below it.
  // `name` tells the control sockets of two programs in one home apart.
  explicit DesktopRun(std::filesystem::path home, const std::string& name = "ctl");
  ~DesktopRun();
  DesktopRun(const DesktopRun&) = delete;
  DesktopRun& operator=(const DesktopRun&) = delete;

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path dataDir() const { return home_ / "appdata" / "TolmVPS"; }
  // Writes desktop.json.
  void writeConfig(const json& cfg) const;

  // Starts the program with `args` and `env` ("NAME=value") besides the
  // test's own, then connects to its control socket.
  ::testing::AssertionResult start(const std::vector<std::string>& args = {},
                                   const std::vector<std::string>& env = {});
  // Starts another program in the same home and waits for its end.
  RunResult second(const std::vector<std::string>& env = {}) const;

  // The value of an async function body in the current document.
  json eval(const std::string& body);
  // Waits until `expr` is true in the current document (a page load in
  // between is fine).
  ::testing::AssertionResult waitFor(const std::string& expr,
                                     std::chrono::milliseconds bound = std::chrono::seconds(60));
  // A command of the control socket.
  json command(const std::string& name);
  // Saves what the view shows as shotsDir()/NAME.png and answers the path.
  std::filesystem::path shot(const std::string& name);

  // Waits for the program's end; its exit status, or nullopt.
  std::optional<int> waitExit(std::chrono::milliseconds bound);
  Child& process() { return app_; }

 private:
  std::vector<std::string> environment() const;

  std::filesystem::path home_;
  std::filesystem::path socket_;
  Child app_;
  UiControl ctl_;
};

// The program's tests with a display and a home of their own.
class DesktopE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(x_.ready()) << x_.error(); }

  Xvfb x_;
  TempDir home_{"tolm-e2e-"};
  DesktopRun app_{home_.path()};
};

}  // namespace tolm::testing
