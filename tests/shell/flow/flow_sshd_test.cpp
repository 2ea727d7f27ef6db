// The connection attempt in server mode: the real sshd, the system ssh's
// forward started by the desktop, the real stand-in panel behind it and the
// desktop key fetched over SSH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "flowenv.h"
#include "panel/server_testenv.h"

namespace tolm::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Runs the desktop in server mode against a real sshd, once with the server up and once with it
// stopped. Both tests build the desktop through makeServer, call begin and poll the recorded
// events until the attempt ends in a navigation or in a pushed error. The events pile up over the
// whole test, so their positions show what came first and their counts cover earlier attempts too.
bool navigated(const std::vector<uiEvent>& ev) {
  return countOf(ev, "navigate", "") > 0;
}

// The comparison is exact and runs over the whole recording, so after a retry the caller has to
// ask for 2, not for 1 again.
bool failedTimes(const std::vector<uiEvent>& ev, std::size_t n) {
  return countOf(ev, "eval", R"(tolmSetState({"state":"error")") == n;
}

class flowSshd : public flowEnvOf<serverEnv> {
 protected:
  shell::desktop& makeServer() {
    // This has to come before make(), which copies the path into the desktop's dependencies.
    sshConfig_ = sshd_.home() / ".ssh" / "config";
    shell::loadedConfig l;
    l.cfg.Mode = "server";
    l.cfg.SSHHost = SshdServer::alias();
    l.cfg.RemotePort = remotePort_;
    l.cfg.LocalPort = localPort_;
    return make(l);
  }
};

TEST_F(flowSshd, ReachesTheServersPanelWithItsKey) {
  startPanel();
  makeServer();
  begin();
  ASSERT_TRUE(host_.waitFor(navigated, 90s));
  const auto ev = host_.events();
  const std::string target =
      "ssh " + SshdServer::alias() + " → 127.0.0.1:" + std::to_string(remotePort_);
  const std::size_t connecting = firstOf(ev, "setHtml", target);
  ASSERT_NE(connecting, std::string::npos);
  EXPECT_LT(connecting, firstOf(ev, "eval", "window.tolmFinish()"));
  EXPECT_THAT(host_.texts("navigate"),
              ElementsAre("http://127.0.0.1:" + std::to_string(localPort_) + "/?tolm_theme=dark"));

  auto key = host_.call("tolmDesktopKey");
  ASSERT_TRUE(key.ok());
  EXPECT_TRUE(isLowerHex(key->get<std::string>(), 64)) << *key;
  // The file's text is trimmed first, so a line break at its end does not count as a difference.
  EXPECT_EQ(*key, std::string(trimSpace(readFile(keyFile()))));
  EXPECT_THAT(forwards(), Not(IsEmpty()));

  // Shut down here so that the forwards can be checked afterwards; TearDown calls shutdown a
  // second time.
  desk_->shutdown();
  EXPECT_THAT(forwards(), IsEmpty());
}

TEST_F(flowSshd, AServerThatRefusesIsExplained) {
  sshd_.stop();
  makeServer();
  begin();
  ASSERT_TRUE(host_.waitFor([](const auto& ev) { return failedTimes(ev, 1); }, 90s));
  auto ev = host_.events();
  const std::size_t error = firstOf(ev, "eval", R"({"state":"error")");
  EXPECT_LT(firstOf(ev, "setHtml", R"("state":"connecting")"), error);
  EXPECT_THAT(ev[error].text, HasSubstr(R"("title":"服务器没有接受连接")"));
  EXPECT_THAT(ev[error].text, HasSubstr("Connection refused"));

  // The error can be on the page before the attempt's task has ended, and a retry during a running
  // attempt starts nothing.
  settle();
  ASSERT_TRUE(host_.call("tolmRetry").ok());
  ASSERT_TRUE(host_.waitFor([](const auto& e) { return failedTimes(e, 2); }, 90s));
  EXPECT_FALSE(navigated(host_.events()));
  EXPECT_THAT(forwards(), IsEmpty());
}

}  // namespace
}  // namespace tolm::testing
