/*
 * Runs the tolmbay program in a home folder of the test's own and drives it through a control
 * socket. A test usually writes desktop.json first, then calls start(), which launches the child
 * and connects ctl_; eval, waitFor, command and shot all go through that connection and so need a
 * successful start. Failures carry the program's log, since the window itself cannot be inspected
 * afterwards. WindowManager adds openbox for the cases that need one.
 */
#include "e2e/desktop_run.h"

#include <fstream>

#include "fixtures/ports.h"
#include "fixtures/wait.h"

namespace tolm::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path shotsDir() {
  fs::path dir = E2E_SHOTS_DIR;
  // The error code overload keeps a failure here from throwing.
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

json standaloneConfig(const std::string& theme) {
  const std::uint16_t port = freePortRun(10);
  // Records a failure but still builds the configuration, since a fatal assertion cannot be used
  // in a function that returns a value.
  EXPECT_NE(port, 0);
  return {{"ssh_host", "my-vps"}, {"remote_port", 8090},      {"local_port", 18090}, {"url", ""},
          {"mode", "standalone"}, {"local_panel_port", port}, {"theme", theme}};
}

WindowManager::WindowManager(const fs::path& home) {
  const std::string h = (home / "openbox").string();
  fs::create_directories(h);
  wm_ = Child({"/usr/bin/openbox", "--sm-disable"},
              {.log = home / "openbox.log",
               .env = {"HOME=" + h, "XDG_CONFIG_HOME=" + h, "XDG_DATA_HOME=" + h,
                       "XDG_CACHE_HOME=" + h}});
  // It names itself on the root window once it manages the screen.
  ready_ = eventually([&] {
    auto r = run({"/usr/bin/xprop", "-root", "-notype", "_NET_SUPPORTING_WM_CHECK"});
    return r.out.find("window id") != std::string::npos || !wm_.running();
  }, 30s) && wm_.running();
}

DesktopRun::DesktopRun(fs::path home, const std::string& name)
    : home_(std::move(home)), socket_(home_ / (name + ".sock")) {}

DesktopRun::~DesktopRun() {
  // Does nothing for a program that was never started or has already ended, as after a quit
  // command.
  if (app_.started() && app_.running()) app_.stop(10s);
}

void DesktopRun::writeConfig(const json& cfg) const {
  fs::create_directories(dataDir());
  // The stream is a temporary, so the file is flushed and closed by the end of this statement,
  // before start() can launch a reader.
  std::ofstream(dataDir() / "desktop.json") << cfg.dump(2);
}

// Every folder variable points below home_. LOCALAPPDATA has to agree with dataDir(), or
// writeConfig would put desktop.json where the program does not look.
std::vector<std::string> DesktopRun::environment() const {
  const std::string h = home_.string();
  return {"HOME=" + h,
          "LOCALAPPDATA=" + h + "/appdata",
          "XDG_CONFIG_HOME=" + h + "/.config",
          "XDG_DATA_HOME=" + h + "/.local/share",
          "XDG_CACHE_HOME=" + h + "/.cache",
          "XDG_RUNTIME_DIR=" + h + "/run",
          "TOLM_URL=",
          "TOLM_ALLOW_MULTI=",
          "TOLM_DESKTOP_KEY=",
          "TOLM_CHROME_USER_DATA=" + h + "/chrome"};
}

::testing::AssertionResult DesktopRun::start(const std::vector<std::string>& args,
                                             const std::vector<std::string>& env) {
  fs::create_directories(home_ / "run");
  // The XDG rules want the runtime folder open to its owner alone, hence mode 0700.
  fs::permissions(home_ / "run", fs::perms::owner_all);
  std::vector<std::string> argv{TOLMBAY_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> all = environment();
  // The caller's entries follow the defaults, so TOLM_ALLOW_MULTI=1 comes after the empty entry of
  // the same name.
  all.insert(all.end(), env.begin(), env.end());
  all.push_back("TOLM_TEST_CONTROL=" + socket_.string());
  // The log takes its name from the socket: "other" gives other.sock and other.log, so two
  // programs in one home do not share either.
  app_ = Child(argv,
               {.log = home_ / (socket_.stem().string() + ".log"), .env = all, .stopGrace = 10s});
  if (!app_.started()) return ::testing::AssertionFailure() << app_.startError();
  // Connecting doubles as the wait for start-up, for up to 60 s.
  if (!ctl_.connect(socket_, 60s)) {
    return ::testing::AssertionFailure() << ctl_.error() << "\n" << app_.log();
  }
  return ::testing::AssertionSuccess();
}

// Shares the home of the first program but gets no TOLM_TEST_CONTROL, so the socket stays with the
// first one.
RunResult DesktopRun::second(const std::vector<std::string>& env) const {
  std::vector<std::string> all = environment();
  all.insert(all.end(), env.begin(), env.end());
  return run({TOLMBAY_EXE}, {.env = all, .timeout = 60s});
}

json DesktopRun::eval(const std::string& body) {
  return ctl_.eval(body, 30s);
}

::testing::AssertionResult DesktopRun::waitFor(const std::string& expr,
                                               std::chrono::milliseconds bound) {
  json last;
  const bool held = eventually(
      [&] {
        // The double negation makes the answer a real boolean. Reading an object or a string as
        // bool in the next line would throw.
        last = ctl_.eval("return !!(" + expr + ");", 10s);
        // An eval that fails, for instance while a page is being replaced, counts as not yet true
        // and is tried again.
        if (last.value("ok", false) && last.value("value", false)) return true;
        std::this_thread::sleep_for(50ms);
        return false;
      },
      bound);
  if (held) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "never true: " << expr << "\nlast answer: " << last.dump()
         << "\nlocation: " << ctl_.eval("return location.href;", 5s).dump() << "\ntext: "
         << ctl_.eval("return document.body && document.body.innerText.slice(0, 600);", 5s).dump()
         << "\n"
         << app_.log();
}

json DesktopRun::command(const std::string& name) {
  return ctl_.call({{"cmd", name}}, 30s);
}

fs::path DesktopRun::shot(const std::string& name) {
  // Let fades and other finite animations end, so the picture shows the page.
  eventually(
      [&] {
        // Two frames pass first, so that a change made just before is rendered and its animations
        // are listed. Endless ones, such as a spinner, are skipped because they would never
        // finish.
        json r = ctl_.eval(
            "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
            "return document.getAnimations().every(a => a.playState !== 'running' ||"
            " a.effect.getComputedTiming().iterations === Infinity);",
            10s);
        // A failed eval ends the wait at once, as there is nothing to be learnt about the
        // animations.
        return !r.value("ok", false) || r.value("value", false);
      },
      5s);
  fs::path png = shotsDir() / (name + ".png");
  json r = ctl_.call({{"cmd", "shot"}, {"path", png.string()}}, 30s);
  EXPECT_TRUE(r.value("ok", false)) << r.dump();
  return png;
}

std::optional<int> DesktopRun::waitExit(std::chrono::milliseconds bound) {
  return app_.waitExit(bound);
}

}  // namespace tolm::testing
