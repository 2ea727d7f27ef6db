// The whole program in its window: the real tolmbay under Xvfb with the
// embedded stand-in panel, driven through the control socket.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/desktop_run.h"
#include "fixtures/ports.h"
#include "fixtures/process.h"
#include "fixtures/wait.h"

namespace tolm::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(DesktopE2E, SplitPageOpensFromThePanelAndLeadsBack) {
  app_.writeConfig(standaloneConfig("dark"));
  ASSERT_TRUE(app_.start());
  ASSERT_TRUE(app_.waitFor(kPanelShown, 90s));

  ASSERT_TRUE(app_.eval("tolmDesktop.openSplit(); return true;").value("ok", false));
  ASSERT_TRUE(app_.waitFor("typeof DATA === 'object' && DATA && DATA.version === '1.7.0'"));
  json data = app_.eval("return DATA;");
  ASSERT_TRUE(data.value("ok", false)) << data.dump();
  EXPECT_EQ(data["value"]["nav"], true);
  EXPECT_EQ(data["value"]["add"], false);
  EXPECT_EQ(data["value"]["record"], true);
  EXPECT_EQ(data["value"]["theme"], "dark");
  EXPECT_TRUE(app_.waitFor("document.body && document.body.innerText.length > 0"));
  app_.shot("split");

  ASSERT_TRUE(app_.eval("tolmSplitBack('/admin#servers'); return true;").value("ok", false));
  ASSERT_TRUE(app_.waitFor(std::string(kPanelShown) + " && location.pathname === '/admin' && "
                                                      "location.hash === '#servers'"));
  json back =
      app_.eval("return {search: location.search, theme: localStorage.getItem('tolm_theme')};");
  EXPECT_EQ(back["value"]["search"], "") << "the theme parameter is consumed";
  EXPECT_EQ(back["value"]["theme"], "dark");
}

// No tray host runs here (no session bus), so closing minimises: the window
// stays in reach, and a second start brings it forward.
TEST_F(DesktopE2E, SecondStartBringsTheFirstForward) {
  WindowManager wm(home_.path());
  ASSERT_TRUE(wm.ready()) << wm.log();
  app_.writeConfig(standaloneConfig("dark"));
  ASSERT_TRUE(app_.start());
  ASSERT_TRUE(app_.waitFor(kPanelShown, 90s));
  ASSERT_TRUE(app_.waitFor("true"));
  ASSERT_TRUE(eventually([&] { return app_.command("window").value("front", false); }, 30s));
  app_.command("close");
  ASSERT_TRUE(eventually([&] { return app_.command("window").value("minimized", false); }, 30s))
      << "closing minimises the window";
  EXPECT_TRUE(app_.command("window").value("shown", false)) << "not hidden beyond reach";
  EXPECT_TRUE(app_.process().running());

  RunResult second = app_.second();
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(eventually([&] {
    json w = app_.command("window");
    return w.value("front", false) && !w.value("minimized", true);
  }, 30s));

  // With the lock switched off a second program runs beside the first.
  DesktopRun other(home_.path(), "other");
  ASSERT_TRUE(other.start({}, {"TOLM_ALLOW_MULTI=1"}));
  EXPECT_TRUE(other.waitFor("true"));
  EXPECT_TRUE(app_.process().running());
  EXPECT_TRUE(other.process().running());
}

TEST_F(DesktopE2E, QuitFromTheTrayLeavesNoChildBehind) {
  becomeSubreaper();
  app_.writeConfig(standaloneConfig("dark"));
  ASSERT_TRUE(app_.start());
  ASSERT_TRUE(app_.waitFor(kPanelShown, 90s));
  EXPECT_FALSE(processesMentioning(app_.dataDir().string()).empty()) << "the local panel runs";
  json menu = app_.command("tray");
  EXPECT_EQ(menu["menu"], json::parse(R"(["打开 Tolmbay", "浏览器分流", "", "退出"])"));

  app_.command("quit");
  EXPECT_EQ(app_.waitExit(60s), std::optional<int>(0)) << app_.process().log();
  EXPECT_TRUE(processesMentioning(home_.path().string()).empty());
  EXPECT_EQ(childrenNamed("tolmvps"), 0);
  EXPECT_EQ(childrenNamed("ssh"), 0);
}

// Ctrl+C in a terminal, or the session's SIGTERM, ends the run as "退出" does:
// the shutdown runs and the program ends with 0, its local panel with it.
TEST_F(DesktopE2E, SignalsEndTheRunInOrder) {
  becomeSubreaper();
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    TempDir home("tolm-e2e-signal-");
    DesktopRun app(home.path());
    app.writeConfig(standaloneConfig("dark"));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitFor(kPanelShown, 90s));
    ASSERT_FALSE(processesMentioning(app.dataDir().string()).empty()) << "the local panel runs";
    ::kill(app.process().pid(), sig);
    EXPECT_EQ(app.waitExit(60s), std::optional<int>(0)) << app.process().log();
    EXPECT_TRUE(eventually([&] { return processesMentioning(home.path().string()).empty(); }));
    EXPECT_EQ(childrenNamed("tolmvps"), 0);
  }
}

// No tray shows the program here (no session bus): a background start comes
// up minimised, in reach but out of the way, until it is asked for.
TEST_F(DesktopE2E, BackgroundStartWithoutATrayComesUpMinimised) {
  WindowManager wm(home_.path());
  ASSERT_TRUE(wm.ready()) << wm.log();
  app_.writeConfig(standaloneConfig("dark"));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(app_.start({"-background"}));
  ASSERT_TRUE(app_.waitFor(kPanelShown, 90s));
  ASSERT_TRUE(eventually([&] {
    json w = app_.command("window");
    return w.value("shown", false) && w.value("minimized", false);
  }, 30s));
  // Past the page's ready call and the four-second reveal timer, it is still minimised.
  while (std::chrono::steady_clock::now() - started < 6s) {
    json w = app_.command("window");
    ASSERT_TRUE(w.value("minimized", false)) << w.dump();
    ASSERT_FALSE(w.value("front", true)) << w.dump();
    std::this_thread::sleep_for(200ms);
  }
  app_.command("open");
  EXPECT_TRUE(eventually([&] {
    json w = app_.command("window");
    return w.value("front", false) && !w.value("minimized", true);
  }, 30s));
}

TEST_F(DesktopE2E, BackgroundFirstStartShowsTheSetupPage) {
  ASSERT_TRUE(app_.start({"-background"}));
  ASSERT_TRUE(app_.waitFor("window.TOLM_PAGE && TOLM_PAGE.state === 'wizard'"));
  EXPECT_TRUE(eventually([&] { return app_.command("window").value("shown", false); }, 30s));
}

}  // namespace
}  // namespace tolm::testing
