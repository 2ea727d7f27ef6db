// The window outlives what shows in it: the web process killed under each of
// the desktop's pages, and the local panel killed while it is on show.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/desktop_run.h"
#include "fixtures/process.h"
#include "fixtures/wait.h"

namespace tolm::testing {
namespace {

using namespace std::chrono_literals;

// Kills the processes behind the window and checks that the window recovers. Each test starts the
// program on its own display and home, brings up one page, ends the web process or the local panel
// with SIGKILL, or hides the window, and then asks the page and the program's commands what came
// back. Recovery is judged by the restored view and by a binding that answers, since a page can be
// drawn while its calls into the program are dead. The tests that minimise the window start a
// window manager first.
class WebProcessE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(x_.ready()) << x_.error(); }

  // The program's one web process ("WebKitWebProcess", cut by /proc).
  std::vector<pid_t> webProcesses() { return childPids(app_.process().pid(), "WebKitWebProces"); }

  // Kills the web process and waits until another one runs.
  ::testing::AssertionResult killWebProcess() {
    const std::vector<pid_t> before = webProcesses();
    // With exactly one process there is no doubt which to kill, and its pid can be compared with
    // the new one's.
    if (before.size() != 1) {
      return ::testing::AssertionFailure() << before.size() << " web processes";
    }
    ::kill(before[0], SIGKILL);
    // A new pid is required, not just a count of 1, because the old process may still be listed
    // right after the signal.
    const bool replaced = eventually(
        [&] {
          const std::vector<pid_t> now = webProcesses();
          return now.size() == 1 && now[0] != before[0];
        },
        30s);
    if (!replaced) return ::testing::AssertionFailure() << "no new web process";
    return ::testing::AssertionSuccess();
  }

  std::string rendering() { return app_.command("window").value("rendering", ""); }

  Xvfb x_;
  TempDir home_{"tolm-webproc-"};
  // Built from home_, so it must stay declared after it; it is also destroyed before the home
  // folder and the display.
  DesktopRun app_{home_.path()};
};

TEST_F(WebProcessE2E, PanelAndSplitPageComeBackWithTheirBindings) {
  // Local to the test, so it ends before the fixture's display does.
  WindowManager wm(home_.path());
  ASSERT_TRUE(wm.ready()) << wm.log();
  app_.writeConfig(standaloneConfig("dark"));
  ASSERT_TRUE(app_.start());
  ASSERT_TRUE(app_.waitFor(kPanelShown, 90s));
  const std::string first = rendering();
  // If the run began with the safest drawing, the switch checked further down would prove nothing.
  EXPECT_NE(first, "safest");

  ASSERT_TRUE(killWebProcess());
  ASSERT_TRUE(app_.waitFor(kPanelShown, 60s)) << "the panel is shown again";
  // Goes through the restored page into the program: a key of 64 characters shows that the call
  // was answered.
  json key = app_.eval("return await tolmDesktop.desktopKey();");
  ASSERT_TRUE(key.value("ok", false)) << key.dump();
  EXPECT_EQ(key["value"].get<std::string>().size(), 64u) << "the panel's bindings answer";
  EXPECT_EQ(rendering(), first) << "one end changes nothing";

  ASSERT_TRUE(app_.eval("tolmDesktop.openSplit(); return true;").value("ok", false));
  ASSERT_TRUE(app_.waitFor("typeof DATA === 'object' && DATA && DATA.nav === true"));
  // The first kill hit the panel and this one hits the split page, so the program has to count
  // ends across pages to react to the second.
  ASSERT_TRUE(killWebProcess());
  ASSERT_TRUE(app_.waitFor("typeof DATA === 'object' && DATA && DATA.nav === true", 60s))
      << "the split page is shown again";
  EXPECT_EQ(rendering(), "safest") << "a second end switches to the safest drawing";
  // One script checks two things: that a state comes back through the binding, and that a canvas
  // gets no WebGL context in the safest drawing.
  json drawn = app_.eval(
      "const s = await tolmSplitState();"
      "return {state: typeof s === 'object' && s !== null,"
      " webgl: !!document.createElement('canvas').getContext('webgl')};");
  ASSERT_TRUE(drawn.value("ok", false)) << drawn.dump();
  EXPECT_EQ(drawn["value"]["state"], true) << "the split page's bindings answer";
  EXPECT_EQ(drawn["value"]["webgl"], false);

  ASSERT_TRUE(app_.eval("tolmSplitBack('/'); return true;").value("ok", false));
  ASSERT_TRUE(app_.waitFor(kPanelShown, 60s));
  // Closing is tried once the window is shown, so that the minimised state afterwards comes from
  // the close.
  ASSERT_TRUE(eventually([&] { return app_.command("window").value("shown", false); }, 30s));
  json closed = app_.eval("tolmWin.close(); return true;");
  ASSERT_TRUE(closed.value("ok", false)) << closed.dump();
  // With no tray host, closing minimises.
  EXPECT_TRUE(eventually([&] { return app_.command("window").value("minimized", false); }, 30s))
      << "the window controls answer";
  EXPECT_EQ(rendering(), "safest") << "for the rest of the run";
}

TEST_F(WebProcessE2E, StatusPageComesBackInItsLatestState) {
  ASSERT_TRUE(app_.start({"-setup"}));
  ASSERT_TRUE(
      app_.waitFor("window.TOLM_PAGE && TOLM_PAGE.state === 'wizard' && "
                   "TOLM_PAGE.wizard.reconfig === false"));
  // Pushed into the page, not loaded: the loaded page still says first setup.
  ASSERT_TRUE(app_.eval("await tolmSetup(); return true;").value("ok", false));
  ASSERT_TRUE(app_.waitFor("document.getElementById('w-title').textContent === '重新设置'"));

  ASSERT_TRUE(killWebProcess());
  // The page as first loaded had reconfig false, so true here means that the pushed state was
  // restored and not the original load repeated.
  ASSERT_TRUE(
      app_.waitFor("window.TOLM_PAGE && TOLM_PAGE.state === 'wizard' && "
                   "TOLM_PAGE.wizard.reconfig === true && "
                   "!document.getElementById('v-wizard').hidden",
                   60s));
  // Text that isn't JSON gets an error message back, which shows that the binding answers without
  // saving a setup.
  json saved = app_.eval("return await tolmWizardSave('not json');");
  ASSERT_TRUE(saved.value("ok", false)) << saved.dump();
  EXPECT_EQ(saved["value"], "提交的内容无效") << "the status page's bindings answer";
}

// With no tray host, closing minimises; a minimised window is hidden too.
TEST_F(WebProcessE2E, HiddenStatusPageKeepsStill) {
  WindowManager wm(home_.path());
  ASSERT_TRUE(wm.ready()) << wm.log();
  ASSERT_TRUE(app_.start({"-setup"}));
  ASSERT_TRUE(app_.waitFor("window.TOLM_PAGE && TOLM_PAGE.state === 'wizard'"));
  ASSERT_TRUE(eventually([&] { return app_.command("window").value("shown", false); }, 30s));
  // The awake state is confirmed first, so the sleeping state after the close is a real change.
  ASSERT_TRUE(
      app_.waitFor("!document.hidden && "
                   "!document.documentElement.classList.contains('asleep')"));
  app_.command("close");
  ASSERT_TRUE(
      app_.waitFor("document.hidden && "
                   "document.documentElement.classList.contains('asleep')"));
  // The counter asks for a new frame in each callback, so a page that was drawing would count many
  // in 500 ms. The timer isn't tied to frames and still ends the wait.
  json frames = app_.eval(
      "let n = 0; const count = () => { n++; requestAnimationFrame(count); };"
      "requestAnimationFrame(count);"
      "await new Promise(r => setTimeout(r, 500)); return n;");
  ASSERT_TRUE(frames.value("ok", false)) << frames.dump();
  EXPECT_EQ(frames["value"], 0) << "no frames are drawn for a hidden window";
  app_.command("open");
  EXPECT_TRUE(
      app_.waitFor("!document.hidden && "
                   "!document.documentElement.classList.contains('asleep')"));
}

TEST_F(WebProcessE2E, PanelThatEndsWhileShownLeadsToTheFailureView) {
  app_.writeConfig(standaloneConfig("dark"));
  ASSERT_TRUE(app_.start());
  ASSERT_TRUE(app_.waitFor(kPanelShown, 90s));
  const std::vector<pid_t> panels = processesMentioning(app_.dataDir().string());
  // The panel is found by the data folder in its command line; one match makes sure that the kill
  // below hits the right process.
  ASSERT_EQ(panels.size(), 1u) << "the local panel";
  ::kill(panels[0], SIGKILL);

  ASSERT_TRUE(
      app_.waitFor("window.TOLM_PAGE && !document.getElementById('v-error').hidden && "
                   "document.getElementById('e-detail').textContent"
                   ".startsWith('本机面板意外退出了')",
                   30s));
  app_.shot("panel-ended");
  ASSERT_TRUE(
      app_.eval("document.getElementById('e-retry').click(); return true;").value("ok", false));
  // The long limit covers a complete panel start, since the old process is gone.
  ASSERT_TRUE(app_.waitFor(kPanelShown, 90s)) << "a retry starts the panel again";
}

}  // namespace
}  // namespace tolm::testing
