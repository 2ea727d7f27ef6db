// Server mode under test: a real sshd in the test's private namespace, the
// system ssh configured through the throw-away home's ~/.ssh/config, and the
// real stand-in panel listening on the "server's" loopback, reading its
// desktop key from ~/.tolm-desktop-key as a panel on a server does.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/ports.h"
#include "fixtures/process.h"
#include "fixtures/sshd_server.h"
#include "fixtures/temp_dir.h"
#include "fixtures/wait.h"
#include "panel/desktopkey.h"
#include "panel/timing.h"
#include "panel_testenv.h"

namespace tolm::testing {

namespace fs = std::filesystem;

// Host aliases of ~/.ssh/config besides the fixture's own.
inline constexpr const char* kRefusedAlias = "tolm-refused";  // a key the server does not accept
inline constexpr const char* kStalledAlias = "tolm-stalled";  // a server that never answers

class serverEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sshd_.start());
    writeClientConfig();
    remotePort_ = freePort();
    localPort_ = freePortRun(10);
    ASSERT_NE(remotePort_, 0);
    ASSERT_NE(localPort_, 0);
    tolm::panel::panelTimings t;
    t.tunnelRestart = 100ms;
    t.tunnelPoll = 50ms;
    tolm::panel::setTimingsForTests(t);
  }
  void TearDown() override { tolm::panel::setTimingsForTests({}); }

  // The argument of the stalled alias's "sleep", unique to this test process.
  std::string stalledPause() const { return "600." + std::to_string(::getpid()); }

  // The key file that the server's panel reads and the key command writes.
  fs::path keyFile() const { return sshd_.home() / ".tolm-desktop-key"; }

  // The server panel's desktop key, fetched over SSH as the desktop does
  // (written on the server when missing); empty when that failed.
  std::string serverKey() const {
    auto key = tolm::panel::fetchDesktopKey(stopSignal(), SshdServer::alias());
    return key ? *key : std::string();
  }

  // The stand-in panel on the server's loopback at the remote port.
  void startPanel() {
    panel_ =
        Child({standinPath().string(), "server", "-addr",
               "127.0.0.1:" + std::to_string(remotePort_), "-db", (panelDir_ / "tolm.db").string(),
               "-ssh-monitor", "-tunnels", "-desktop-key-file", keyFile().string()},
              {.log = panelDir_ / "panel.log"});
    ASSERT_TRUE(panel_.started()) << panel_.startError();
    ASSERT_TRUE(waitForPort(remotePort_, 20s, &panel_)) << panel_.log();
  }

  // The "127.0.0.1:L:127.0.0.1:R" word of the forward from local port `local`.
  std::string forwardSpec(int local) const {
    return "127.0.0.1:" + std::to_string(local) + ":127.0.0.1:" + std::to_string(remotePort_);
  }
  // The ssh processes that forward one of the ten ports from localPort_.
  std::vector<int> forwards() const {
    std::vector<int> all;
    for (int p = localPort_; p < localPort_ + 10; ++p) {
      auto some = processesWith(forwardSpec(p));
      all.insert(all.end(), some.begin(), some.end());
    }
    return all;
  }

  SshdServer sshd_;
  TempDir panelDir_{"tolm-server-panel-"};
  Child panel_;
  std::uint16_t remotePort_ = 0;
  std::uint16_t localPort_ = 0;

 private:
  // ~/.ssh/config: the fixture's alias, one whose key the server refuses and
  // one whose "server" never says a word.
  void writeClientConfig() {
    fs::path refusedKey = sshd_.home() / ".ssh" / "refused_ed25519";
    auto made =
        run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", refusedKey.string()});
    ASSERT_TRUE(made.ok()) << made.err;
    std::string conf = readFile(sshd_.sshConfig());
    conf += std::string("Host ") + kRefusedAlias + "\n" + "  HostName " + sshd_.host() + "\n" +
            "  Port " + std::to_string(sshd_.port()) + "\n" + "  User " + sshd_.user() + "\n" +
            "  IdentityFile " + refusedKey.string() + "\n" + "  IdentitiesOnly yes\n" +
            "  UserKnownHostsFile " + sshd_.knownHosts().string() + "\n" +
            "  PasswordAuthentication no\n";
    conf += std::string("Host ") + kStalledAlias + "\n" + "  ProxyCommand sleep " + stalledPause() +
            "\n";
    ASSERT_TRUE(writeFile(sshd_.home() / ".ssh" / "config", conf));
  }
};

}  // namespace tolm::testing
