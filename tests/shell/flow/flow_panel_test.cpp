// The connection attempt in standalone mode with the real carried panel: it
// is written out, started on a free port and opened; a start that cannot get
// a port fails fast with the explained error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "fixtures/foreign_panel.h"
#include "fixtures/process.h"
#include "flowenv.h"
#include "panel/localpanel.h"
#include "panel/panel_testenv.h"

namespace tolm::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace asio = boost::asio;

bool navigated(const std::vector<uiEvent>& ev) {
  return countOf(ev, "navigate", "") > 0;
}

class flowStandalone : public flowEnv {
 protected:
  shell::loadedConfig onPort(int port) {
    shell::loadedConfig l;
    l.cfg.LocalPanelPort = port;
    return l;
  }
};

TEST_F(flowStandalone, StartsAndOpensTheCarriedPanel) {
  const int port = freePortRun(10);
  ASSERT_NE(port, 0);
  make(onPort(port));
  begin();
  ASSERT_TRUE(host_.waitFor(navigated, 90s));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  const auto ev = host_.events();
  const std::size_t connecting = firstOf(ev, "setHtml", "正在启动本机面板…");
  const std::size_t finish = firstOf(ev, "eval", "window.tolmFinish()");
  const std::size_t open = firstOf(ev, "navigate", "");
  ASSERT_NE(connecting, std::string::npos);
  ASSERT_NE(finish, std::string::npos);
  EXPECT_LT(connecting, finish);
  EXPECT_LT(finish, open);
  EXPECT_THAT(host_.texts("navigate"), ElementsAre(url + "?tolm_theme=dark"));
  EXPECT_TRUE(panel::panelResponds(port));

  // The panel's own key is the one the desktop now hands out.
  auto key = host_.call("tolmDesktopKey");
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(*key, std::string(trimSpace(readFile(dataDir() / "local" / "desktop-key"))));
  EXPECT_TRUE(isLowerHex(key->get<std::string>(), 64));

  desk_->shutdown();
  EXPECT_FALSE(panel::panelResponds(port));
}

// A panel found running with our key is adopted; once it is gone and
// another program answers on its port, the next attempt does not take that
// program for it: the desktop's own panel starts on the next port.
TEST_F(flowStandalone, AFoundPanelProvesItselfAgainOnEveryAttempt) {
  const int port = freePortRun(10);
  ASSERT_NE(port, 0);
  const std::string key = panel::localPanelKey(dataDir() / "local").key;
  const fs::path found = dataDir() / "found";
  fs::create_directories(found);
  Child theirs = startStandin(found, static_cast<std::uint16_t>(port), key);
  ASSERT_TRUE(waitForPort(static_cast<std::uint16_t>(port), 30s, &theirs)) << theirs.log();

  make(onPort(port));
  begin();
  ASSERT_TRUE(host_.waitFor(navigated, 90s));
  const std::string first = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_THAT(host_.texts("navigate"), ElementsAre(first + "?tolm_theme=dark"));

  theirs.stop();
  ForeignPanel foreign(static_cast<std::uint16_t>(port));
  ASSERT_EQ(foreign.error(), "");
  settle();
  ASSERT_TRUE(host_.call("tolmRetry").ok());
  ASSERT_TRUE(host_.waitFor([](const auto& ev) { return countOf(ev, "navigate", "") == 2; }, 90s));
  const std::string next = "http://127.0.0.1:" + std::to_string(port + 1) + "/";
  EXPECT_EQ(host_.texts("navigate").back(), next + "?tolm_theme=dark");
  EXPECT_FALSE(foreign.received(key));
  EXPECT_EQ(*host_.call("tolmDesktopKey"), key);
}

// Ports bound by the test without listening: connections are refused at
// once and the panel cannot take them. Another test may take a port of a run
// between its pick and the bind, so a run is picked again until all of it is
// held.
class portHolder {
 public:
  explicit portHolder(int count) {
    for (int attempt = 0; attempt < 50 && first_ == 0; ++attempt) {
      const int p = freePortRun(count);
      if (p != 0 && hold(p, count)) first_ = p;
    }
  }
  // The first held port; 0 when no run could be held.
  int first() const { return first_; }

 private:
  bool hold(int first, int count) {
    held_.clear();
    for (int p = first; p < first + count; ++p) {
      auto s = std::make_unique<asio::ip::tcp::socket>(io_);
      boost::system::error_code ec;
      s->open(asio::ip::tcp::v4(), ec);
      if (!ec) s->bind({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(p)}, ec);
      if (ec) {
        held_.clear();
        return false;
      }
      held_.push_back(std::move(s));
    }
    return true;
  }

  asio::io_context io_;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> held_;
  int first_ = 0;
};

TEST_F(flowStandalone, AFastFailureStillShowsConnectingFirst) {
  portHolder held(10);
  const int port = held.first();
  ASSERT_NE(port, 0);
  make(onPort(port));
  begin();
  auto failed = [](const std::vector<uiEvent>& ev) {
    return countOf(ev, "eval", R"(tolmSetState({"state":"error")") > 0;
  };
  ASSERT_TRUE(host_.waitFor(failed, 90s));
  const auto ev = host_.events();
  const std::size_t connecting = firstOf(ev, "setHtml", R"("state":"connecting")");
  const std::size_t error = firstOf(ev, "eval", R"({"state":"error")");
  ASSERT_NE(connecting, std::string::npos);
  EXPECT_LT(connecting, error);
  EXPECT_THAT(ev[error].text, HasSubstr(R"("title":"本机端口被占用")"));
  EXPECT_THAT(ev[error].text, HasSubstr("本机端口 " + std::to_string(port) + "–" +
                                        std::to_string(port + 9) + " 都被占用"));
  EXPECT_FALSE(navigated(ev));

  // Retry from the failure view: one more attempt, explained again.
  settle();
  ASSERT_TRUE(host_.call("tolmRetry").ok());
  ASSERT_TRUE(host_.waitFor(
      [](const auto& e) { return countOf(e, "eval", R"(tolmSetState({"state":"error")") == 2; },
      90s));
  EXPECT_EQ(countOf(host_.events(), "eval", R"(tolmSetState({"state":"connecting")"), 1u);
}

}  // namespace
}  // namespace tolm::testing
