// The set-up the split manager's tests on a real sshd share: sshd and an
// HTTPS what-is-my-IP service the program is pointed at, its data and Chrome
// folders in a temporary folder, sshd's ssh config as the user's
// ~/.ssh/config (HOME is sshd's sandbox home), and the manager started on a
// saved split.json.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <memory>
#include <string>

#include "fixtures/https_server.h"
#include "fixtures/ports.h"
#include "fixtures/scoped_env.h"
#include "fixtures/services_env.h"
#include "fixtures/sshd_server.h"
#include "fixtures/temp_dir.h"
#include "split/manager/manager.h"
#include "split/nettest.h"

namespace tolm::split::testing {

class sshdSplitMgr : public ::testing::Test {
 protected:
  explicit sshdSplitMgr(const std::string& tempPrefix) : data_{tempPrefix} {}

  // Call under ASSERT_NO_FATAL_FAILURE: a failed step ends only this helper.
  void startServers() {
    ASSERT_TRUE(sshd_.start());
    ASSERT_TRUE(web_.start());
    tolm::testing::pointServicesAt(web_, env_);
    env_.emplace_back("LOCALAPPDATA", (data_.path() / "data").string());
    env_.emplace_back("TOLM_CHROME_USER_DATA", chromeDir().string());
    std::filesystem::create_directories(sshd_.home() / ".ssh");
    ASSERT_TRUE(tolm::testing::writeFile(sshd_.home() / ".ssh" / "config",
                                         tolm::testing::readFile(sshd_.sshConfig())));
  }

  // Chrome's "Local State", which names its profiles.
  void writeLocalState(const std::string& text) {
    std::filesystem::create_directories(chromeDir());
    ASSERT_TRUE(tolm::testing::writeFile(chromeDir() / "Local State", text));
  }

  // One enabled exit on sshd's alias that expects the loopback address.
  static splitExit sshdExit() {
    return splitExit{.ID = "a1b2c3d4",
                     .Name = "东京",
                     .Host = tolm::testing::SshdServer::alias(),
                     .Expect = {"127.0.0.1"},
                     .Port = tolm::testing::freePort(),
                     .Enabled = true};
  }

  void startMgr(const splitConfig& c) {
    ASSERT_TRUE(saveSplitConfig(splitConfigPath(), c));
    mgr_ = newSplitMgr(life_, io_.ioc().get_executor());
  }

  void stopMgr() {
    life_.fire();
    if (mgr_) mgr_->shutdown();
  }

  std::filesystem::path chromeDir() const { return data_.path() / "chrome"; }

  ioHarness io_{4};
  tolm::testing::SshdServer sshd_;
  tolm::testing::HttpsServer web_{tolm::testing::HttpsOptions{.ipPaths = {"/ip4", "/any", "/fb"}}};
  tolm::testing::TempDir data_;
  std::list<tolm::testing::ScopedEnv> env_;
  stopSignal life_;
  std::shared_ptr<splitMgr> mgr_;
};

}  // namespace tolm::split::testing
