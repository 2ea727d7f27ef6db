// Server mode in the real window: the system ssh to a real sshd, with the
// stand-in panel on the server's loopback, and the failures the status page
// explains.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <thread>

#include "e2e/desktop_run.h"
#include "fixtures/https_server.h"
#include "fixtures/ports.h"
#include "fixtures/process.h"
#include "fixtures/scoped_env.h"
#include "fixtures/services_env.h"
#include "fixtures/sshd_server.h"
#include "fixtures/wait.h"

namespace tolm::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the desktop program over a real sshd and judges it by its page, its exit status and the
// processes under it. The fixture brings up the display, sshd, a port and the ssh configuration,
// and then builds the program's runner on sshd's home folder. A test writes its configuration
// before it starts the program, waits for views with JavaScript conditions, and may then quit and
// look for leftovers. The alias named here leads to a command that just leaves a line in a file,
// which lets a test count connection attempts.
constexpr const char* kCountingAlias = "tolm-counted";

class ServerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ready()) << x_.error();
    ASSERT_TRUE(sshd_.start());
    // One number serves both ends: serverConfig() names it as the remote port, and startPanel()
    // listens on it.
    remotePort_ = freePort();
    ASSERT_NE(remotePort_, 0);
    // The user's own ~/.ssh/config: the fixture's alias, and one that counts
    // its connection attempts and never reaches a server.
    std::string conf = readFile(sshd_.sshConfig());
    // Each run of the ProxyCommand appends one line and then exits with 1 before any SSH traffic,
    // so ssh fails without needing a server.
    conf += std::string("Host ") + kCountingAlias + "\n  ProxyCommand /bin/sh -c 'echo x >> " +
            attempts().string() + "; exit 1'\n";
    ASSERT_TRUE(writeFile(sshd_.home() / ".ssh" / "config", conf));
    app_ = std::make_unique<DesktopRun>(sshd_.home());
  }

  fs::path attempts() const { return sshd_.home() / "attempts"; }
  // One newline stands for one run of the ProxyCommand, so "x\nx\n" counts as 2.
  int attemptCount() const {
    std::string all = readFile(attempts());
    return static_cast<int>(std::count(all.begin(), all.end(), '\n'));
  }

  json serverConfig(const std::string& alias) {
    std::uint16_t local = freePortRun(10);
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_NE(local, 0);
    return {{"ssh_host", alias}, {"remote_port", remotePort_}, {"local_port", local}, {"url", ""},
            {"mode", "server"},  {"local_panel_port", 18188},  {"theme", "light"}};
  }

  // The stand-in panel where a server keeps it, reading the desktop key file
  // that the desktop's key command fills in.
  void startPanel() {
    panel_ = Child({TOLMVPS_PATH, "server", "-addr", "127.0.0.1:" + std::to_string(remotePort_),
                    "-db", (panelDir_ / "tolm.db").string(), "-ssh-monitor", "-tunnels",
                    "-desktop-key-file", (sshd_.home() / ".tolm-desktop-key").string()},
                   {.log = panelDir_ / "panel.log"});
    ASSERT_TRUE(panel_.started()) << panel_.startError();
    // Waiting here keeps a slow panel start from looking like a failure of the desktop's
    // connection.
    ASSERT_TRUE(waitForPort(remotePort_, 20s, &panel_)) << panel_.log();
  }

  // The error view with `title`.
  std::string errorShown(const std::string& title) {
    // dump() turns the title into a quoted JavaScript string, so quotes or backslashes in it can't
    // break the condition.
    return "!document.getElementById('v-error').hidden && "
           "document.getElementById('e-title').textContent === " +
           json(title).dump();
  }

  // Declared first and so destroyed last: the display outlasts the program that draws on it.
  Xvfb x_;
  SshdServer sshd_;
  TempDir panelDir_{"tolm-e2e-panel-"};
  Child panel_;
  std::uint16_t remotePort_ = 0;
  // A pointer, because the runner is built from sshd_.home() in SetUp(), after sshd has started.
  std::unique_ptr<DesktopRun> app_;
};

TEST_F(ServerE2E, OpensTheServersPanelWithTheKeyFetchedOverSSH) {
  // Has to come before the quit: an ssh orphaned by the program then becomes this process's child,
  // where childrenNamed() finds it.
  becomeSubreaper();
  startPanel();
  app_->writeConfig(serverConfig(SshdServer::alias()));
  ASSERT_TRUE(app_->start());
  ASSERT_TRUE(
      app_->waitFor("!document.getElementById('v-connecting').hidden && "
                    "document.getElementById('c-target').textContent.startsWith('ssh ')"));
  // Logged in without a password: the key came over SSH.
  ASSERT_TRUE(
      app_->waitFor("location.hostname === '127.0.0.1' && window.tolmDesktop && "
                    "document.getElementById('login').classList.contains('hidden') && "
                    "localStorage.getItem('tolm_theme') === 'light'",
                    90s));
  app_->shot("panel-server");
  // Shows that there is an ssh to end; without this the zero after the quit would prove little.
  EXPECT_GT(childrenOf(app_->process().pid(), "ssh"), 0);

  app_->command("quit");
  EXPECT_EQ(app_->waitExit(60s), std::optional<int>(0)) << app_->process().log();
  EXPECT_TRUE(eventually([] { return childrenNamed("ssh") == 0; }, 10s))
      << "the tunnel's ssh ends with the program";
}

TEST_F(ServerE2E, ServerDownShowsTheExplainedError) {
  // The port stays in the ssh configuration but nobody listens on it, so ssh is refused.
  sshd_.stop();
  app_->writeConfig(serverConfig(SshdServer::alias()));
  ASSERT_TRUE(app_->start());
  ASSERT_TRUE(app_->waitFor(errorShown("服务器没有接受连接"), 90s));
  json detail = app_->eval("return document.getElementById('e-detail').textContent;");
  // The first letter is left out so that "Connection" and "connection" both match.
  EXPECT_NE(detail.value("value", "").find("onnection refused"), std::string::npos)
      << detail.dump();
  app_->shot("error");
}

TEST_F(ServerE2E, RetryPressedTwiceMakesOneAttempt) {
  app_->writeConfig(serverConfig(kCountingAlias));
  ASSERT_TRUE(app_->start());
  ASSERT_TRUE(app_->waitFor("!document.getElementById('v-error').hidden", 90s));
  // One attempt may run the ProxyCommand more than once, so its count is measured here and not
  // assumed.
  const int first = attemptCount();
  ASSERT_GT(first, 0);

  // Both clicks happen in one script, so no other page script can run between them.
  ASSERT_TRUE(app_->eval("const b = document.getElementById('e-retry'); b.click(); b.click();"
                         "return true;")
                  .value("ok", false));
  // The old error view would satisfy the next wait at once, so the connecting view has to be seen
  // first.
  ASSERT_TRUE(app_->waitFor("!document.getElementById('v-connecting').hidden", 30s));
  ASSERT_TRUE(app_->waitFor("!document.getElementById('v-error').hidden", 90s));
  // With a first count of 2 the total must be 4; a second attempt from the second click would make
  // it 6.
  EXPECT_EQ(attemptCount(), 2 * first);
}

// The separate browser's Chromium processes: the programs' names as /proc
// spells them, whichever the package ships.
int chromiumChildrenOf(int parent) {
  // childrenOf() compares whole names, so "chromium" isn't counted again as "chrome".
  return childrenOf(parent, "chromium") + childrenOf(parent, "chrome");
}

TEST_F(ServerE2E, QuitEndsTheSeparateBrowser) {
  const fs::path chromium = "/usr/bin/chromium";
  if (!fs::exists(chromium)) GTEST_SKIP() << "no " << chromium;
  becomeSubreaper();
  HttpsServer web{HttpsOptions{.ipPaths = {"/ip4", "/any", "/fb"}}};
  ASSERT_TRUE(web.start());
  std::list<ScopedEnv> services;
  // Comes before the start, because the program gets its environment when it is launched.
  pointServicesAt(web, services);

  const std::string exitID = "a1b2c3d4", browserID = "0a1b2c3d";
  // The exit runs over the sshd on this machine, so the address expected of it is 127.0.0.1. The
  // browser is tied to the exit by its id.
  const json split = {{"exits",
                       {{{"id", exitID},
                         {"name", "东京"},
                         {"host", SshdServer::alias()},
                         {"expect", {"127.0.0.1"}},
                         {"port", freePort()},
                         {"enabled", true}}}},
                      {"bindings", json::array()},
                      {"browsers", {{{"id", browserID}, {"name", "独立环境"}, {"exit", exitID}}}}};
  app_->writeConfig(standaloneConfig("light"));
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // program starts.
  std::ofstream(app_->dataDir() / "split.json") << split.dump(2);

  ASSERT_TRUE(app_->start(
      {}, {"TOLM_CHROME=" + chromium.string(),
           "TOLM_CHROME_EXTRA_ARGS=--headless --disable-gpu --disable-background-networking "
           "--disable-component-update --disable-sync"}));
  ASSERT_TRUE(
      app_->waitFor("location.protocol === 'http:' && window.tolmDesktop && "
                    "document.getElementById('login') && "
                    "document.getElementById('login').classList.contains('hidden')",
                    90s));
  ASSERT_TRUE(app_->eval("tolmDesktop.openSplit(); return true;").value("ok", false));
  // The next script wraps __splitDone, so the page must have defined it by now.
  ASSERT_TRUE(app_->waitFor("typeof DATA === 'object' && DATA && window.__splitDone"));

  // The page's own answer handler passes every other job on.
  const json asked = app_->eval(
      "const own = window.__splitDone;"
      "window.__splitDone = (tok, res) => {"
      "  if (tok === '0123abcd') window.__opened = res; else own(tok, res); };"
      "return await tolmSplitAsync('0123abcd', 'open-browser', " +
      json(browserID).dump() + ");");
  ASSERT_TRUE(asked.value("ok", false)) << asked.dump();
  // An empty answer means just that the job was accepted; its result comes later through
  // __splitDone, under the same token.
  ASSERT_EQ(asked["value"], "") << asked.dump();
  ASSERT_TRUE(app_->waitFor("window.__opened", 120s));
  const json opened = app_->eval("return window.__opened;");
  // The "?" makes a result without an error field fail instead of passing as empty.
  ASSERT_EQ(opened["value"].value("error", "?"), "") << opened.dump();

  const int app = app_->process().pid();
  const std::string folders = (app_->dataDir() / "browsers").string();
  EXPECT_GT(chromiumChildrenOf(app), 0) << app_->process().log();
  EXPECT_FALSE(processesMentioning(folders).empty());

  app_->command("quit");
  EXPECT_EQ(app_->waitExit(60s), std::optional<int>(0)) << app_->process().log();
  // Checked by folder and by name: the folder finds processes wherever they hang in the tree, the
  // names find orphans handed to this process.
  EXPECT_TRUE(eventually(
      [&] {
        return processesMentioning(folders).empty() && childrenNamed("chromium") == 0 &&
               childrenNamed("chrome") == 0;
      },
      20s))
      << "the separate browser's Chromium ends with the program";
}

}  // namespace
}  // namespace tolm::testing
