// Server mode in the real window: the system ssh to a real sshd, with the
// stand-in panel on the server's loopback, and the failures the status page
// explains.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/desktop_run.h"
#include "e2e/processes.h"
#include "fixtures/ports.h"
#include "fixtures/sshd_server.h"
#include "fixtures/wait.h"

namespace tolm::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kCountingAlias = "tolm-counted";

class ServerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ready()) << x_.error();
    ASSERT_TRUE(sshd_.start());
    remotePort_ = freePort();
    ASSERT_NE(remotePort_, 0);
    // The user's own ~/.ssh/config: the fixture's alias, and one that counts
    // its connection attempts and never reaches a server.
    std::string conf = readFile(sshd_.sshConfig());
    conf += std::string("Host ") + kCountingAlias + "\n  ProxyCommand /bin/sh -c 'echo x >> " +
            attempts().string() + "; exit 1'\n";
    ASSERT_TRUE(writeFile(sshd_.home() / ".ssh" / "config", conf));
    app_ = std::make_unique<DesktopRun>(sshd_.home());
  }

  fs::path attempts() const { return sshd_.home() / "attempts"; }
  int attemptCount() const {
    std::string all = readFile(attempts());
    return static_cast<int>(std::count(all.begin(), all.end(), '\n'));
  }

  json serverConfig(const std::string& alias) {
    std::uint16_t local = freePortRun(10);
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
    ASSERT_TRUE(waitForPort(remotePort_, 20s, &panel_)) << panel_.log();
  }

  // The error view with `title`.
  std::string errorShown(const std::string& title) {
    return "!document.getElementById('v-error').hidden && "
           "document.getElementById('e-title').textContent === " +
           json(title).dump();
  }

  Xvfb x_;
  SshdServer sshd_;
  TempDir panelDir_{"tolm-e2e-panel-"};
  Child panel_;
  std::uint16_t remotePort_ = 0;
  std::unique_ptr<DesktopRun> app_;
};

TEST_F(ServerE2E, OpensTheServersPanelWithTheKeyFetchedOverSSH) {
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
  EXPECT_GT(childrenOf(app_->process().pid(), "ssh"), 0);

  app_->command("quit");
  EXPECT_EQ(app_->waitExit(60s), std::optional<int>(0)) << app_->process().log();
  EXPECT_TRUE(eventually([] { return childrenNamed("ssh") == 0; }, 10s))
      << "the tunnel's ssh ends with the program";
}

TEST_F(ServerE2E, ServerDownShowsTheExplainedError) {
  sshd_.stop();
  app_->writeConfig(serverConfig(SshdServer::alias()));
  ASSERT_TRUE(app_->start());
  ASSERT_TRUE(app_->waitFor(errorShown("服务器没有接受连接"), 90s));
  json detail = app_->eval("return document.getElementById('e-detail').textContent;");
  EXPECT_NE(detail.value("value", "").find("onnection refused"), std::string::npos)
      << detail.dump();
  app_->shot("error");
}

TEST_F(ServerE2E, RetryPressedTwiceMakesOneAttempt) {
  app_->writeConfig(serverConfig(kCountingAlias));
  ASSERT_TRUE(app_->start());
  ASSERT_TRUE(app_->waitFor("!document.getElementById('v-error').hidden", 90s));
  const int first = attemptCount();
  ASSERT_GT(first, 0);

  ASSERT_TRUE(app_->eval("const b = document.getElementById('e-retry'); b.click(); b.click();"
                         "return true;")
                  .value("ok", false));
  ASSERT_TRUE(app_->waitFor("!document.getElementById('v-connecting').hidden", 30s));
  ASSERT_TRUE(app_->waitFor("!document.getElementById('v-error').hidden", 90s));
  EXPECT_EQ(attemptCount(), 2 * first);
}

}  // namespace
}  // namespace tolm::testing
