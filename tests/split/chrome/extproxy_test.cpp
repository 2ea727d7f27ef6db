// What the routing extension in Debian's Chromium hands to whatever holds its
// gate port. Another program's SOCKS5 server there, with the program not
// running, gets not one connection of the profile, whatever it answers to the
// status request; once the real gate takes the port and answers, pages load
// through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/https_server.h"
#include "fixtures/ports.h"
#include "fixtures/process.h"
#include "fixtures/temp_dir.h"
#include "fixtures/wait.h"
#include "split/chrome/chromium_run.h"
#include "split/chrome/devtools_pipe.h"
#include "split/chrome/extwrite.h"
#include "split/chrome/socks_stranger.h"
#include "split/net/gate.h"
#include "split/nettest.h"

namespace tolm::split {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DevToolsPipe;
using testing::httpReply;
using testing::ioHarness;
using testing::kChromium;
using testing::SocksStranger;
using tolm::testing::eventually;
using tolm::testing::HttpsOptions;
using tolm::testing::HttpsServer;

const std::string kExitID = "e0e0e0e0";
const std::string kNoGate = "Tolmbay 分流：连不上 Tolmbay（出口「东京」），已断网。请打开 Tolmbay";
const std::string kTaken = "端口被其他程序占用，已断网";

std::string http200(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

struct portCase {
  const char* name;
  httpReply reply;    // what the stranger does with the status request
  std::string text;   // its bytes, for httpReply::text
  std::string title;  // the extension's title afterwards
};

void PrintTo(const portCase& c, std::ostream* os) {
  *os << c.name;
}

const portCase kCases[] = {
    {"SocksOnly", httpReply::close, "", kNoGate},
    {"Silent", httpReply::hold, "", kNoGate},
    {"NotJson", httpReply::text, http200("{\"app\":\"tolmvps\",\"exit_"), kTaken},
    {"NotAnObject", httpReply::text, http200("[\"tolmvps\",\"" + kExitID + "\"]"), kTaken},
    {"CutShort", httpReply::text,
     "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 400\r\n\r\n"
     "{\"app\":\"tolmvps\",\"exit_id\":\"" +
         kExitID + "\",\"ok\":true",
     kTaken},
    {"NotFound", httpReply::text, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", kTaken},
    {"OtherExit", httpReply::text,
     http200("{\"app\":\"tolmvps\",\"exit_id\":\"ffffffff\",\"name\":\"东京\",\"ok\":true,"
             "\"ips\":[\"203.0.113.7\"]}"),
     kTaken},
    {"OursWithoutExit", httpReply::text, http200("{\"app\":\"tolmvps\",\"ok\":true}"), kTaken},
};

// The program's gate on `port`: passing into a forward, or refusing while
// its exit reconnects.
struct runningGate {
  explicit runningGate(std::uint16_t port, bool passing = true) {
    EXPECT_TRUE(forward.start(tolm::testing::freePort()));
    exitStatus st{.ExitID = kExitID,
                  .Name = "东京",
                  .Host = "tolm-vps-1",
                  .Port = port,
                  .Enabled = true,
                  .State = "ok",
                  .OK = true,
                  .IPs = {"203.0.113.7"}};
    if (!passing)
      st = {.ExitID = kExitID,
            .Name = "东京",
            .Host = "tolm-vps-1",
            .Port = port,
            .Enabled = true,
            .State = "retry",
            .Msg = "正在重连"};
    tcp::acceptor ln(io.ioc(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    gate = newExitGate(
        std::move(ln), [st] { return st; }, [](const std::string&) {});
    if (passing) {
      gate->publish(std::make_shared<const socksHop>(
          socksHop{"127.0.0.1:" + std::to_string(forward.port()), nullptr}));
    }
  }
  ~runningGate() { gate->Close(); }

  SocksStranger forward;
  ioHarness io;
  std::unique_ptr<exitGate> gate;
};

// One Chromium with the extension for the profile "Default", driven over
// DevTools: a tab for pages and the extension's popup page as a tab, where
// the extension's own interfaces can be asked.
class ExtProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kChromium)) GTEST_SKIP() << "no " << kChromium;
    ASSERT_TRUE(web_.start());
    gatePort_ = tolm::testing::freePort();
    ASSERT_NE(gatePort_, 0);
    pageUrl_ = "http://page.tolm.test:" + std::to_string(web_.port()) + "/page";
  }

  void startChromium(const std::string& firstPage = "about:blank") {
    const fs::path root = tmp_ / "TolmVPS" / "chrome-ext";
    const chromeProfile profile{"Default", "测试", "", ""};
    // The popup measures on loopback, which no proxy sees, so every request
    // the servers see below is a page's.
    const std::string ipUrl = web_.url("/");
    ASSERT_TRUE(writeExtension(root, embeddedExtension(), profile,
                               {1, "proxy", "Default", "测试", kExitID, "东京", gatePort_, ipUrl}));
    const fs::path folder = root / extFolderFor(root, extOwners(root), profile);
    ASSERT_TRUE(dt_.ok());
    std::vector<std::string> argv = testing::chromiumArgs(tmp_ / "user-data", folder);
    argv.push_back(firstPage);
    chromium_ = tolm::testing::Child(dt_.wrap(argv), testing::chromiumOptions(tmp_.path()));
    ASSERT_TRUE(chromium_.started()) << chromium_.startError();

    std::string id;
    ASSERT_TRUE(eventually([&] {
      json targets = dt_.call("Target.getTargets");
      for (const auto& t : targets.value("targetInfos", json::array())) {
        const std::string url = t.value("url", "");
        const std::string scheme = "chrome-extension://";
        if (url.rfind(scheme, 0) == 0) id = url.substr(scheme.size(), 32);
      }
      return !id.empty();
    })) << chromium_.log();
    popup_ = attach("chrome-extension://" + id + "/popup.html");
    tab_ = attach("about:blank");
    ASSERT_FALSE(popup_.empty());
    ASSERT_FALSE(tab_.empty());
  }

  // A new tab on `url`, and the DevTools session attached to it.
  std::string attach(const std::string& url) {
    json target = dt_.call("Target.createTarget", {{"url", url}});
    json session = dt_.call("Target.attachToTarget",
                            {{"targetId", target.value("targetId", "")}, {"flatten", true}});
    return session.value("sessionId", "");
  }

  // `expr` evaluated on the extension's page, its promise awaited.
  json ask(const std::string& expr) {
    json r =
        dt_.call("Runtime.evaluate",
                 {{"expression", expr}, {"awaitPromise", true}, {"returnByValue", true}}, popup_);
    return r.contains("result") ? r["result"].value("value", json()) : json();
  }

  // Asks for a pass as the popup's button does and waits for its end. The
  // message finds no listener while the worker is still starting, so it is
  // sent again until the worker answers.
  bool refresh() {
    return eventually([&] { return ask("chrome.runtime.sendMessage('refresh')") == json(true); });
  }

  std::string title() {
    json t = ask("chrome.action.getTitle({})");
    return t.is_string() ? t.get<std::string>() : "";
  }

  int proxyPort() {
    json p = ask(
        "chrome.proxy.settings.get({}).then(s => s.value.rules ? s.value.rules.singleProxy.port "
        ": 0)");
    return p.is_number() ? p.get<int>() : -1;
  }

  // Loads the page in the tab: empty when it loaded, else the browser's error.
  std::string load() {
    json r = dt_.call("Page.navigate", {{"url", pageUrl_}}, tab_);
    if (r.contains("error")) return r["error"].get<std::string>();
    return r.value("errorText", "");
  }

  tolm::testing::TempDir tmp_;
  HttpsServer web_{HttpsOptions{.tls = false}};
  std::uint16_t gatePort_ = 0;
  std::string pageUrl_;
  DevToolsPipe dt_{tmp_ / "devtools"};
  tolm::testing::Child chromium_;
  std::string popup_, tab_;
};

class ExtStranger : public ExtProxy, public ::testing::WithParamInterface<portCase> {};

TEST_P(ExtStranger, TheStrangerGetsNothingAndTheGateTakesOver) {
  const portCase& c = GetParam();
  SocksStranger stranger(c.reply, c.text);
  ASSERT_TRUE(stranger.start(gatePort_));
  ASSERT_NO_FATAL_FAILURE(startChromium());

  // While the first status request is out, and after its answer.
  ASSERT_TRUE(eventually([&] { return stranger.httpRequests() > 0; })) << chromium_.log();
  EXPECT_NE(load(), "");
  ASSERT_TRUE(eventually([&] { return title() == c.title; })) << title();
  EXPECT_NE(load(), "");
  EXPECT_EQ(proxyPort(), 9);
  EXPECT_EQ(stranger.connects(), std::vector<std::string>{});
  EXPECT_EQ(web_.requests("/page"), 0);
  stranger.stop();

  // The program starts: its gate takes the port.
  runningGate gate(gatePort_);

  // The next pass, which the popup's button asks for at once.
  ASSERT_TRUE(refresh());
  EXPECT_EQ(title(), "Tolmbay 分流：走「东京」出口 203.0.113.7");
  EXPECT_EQ(proxyPort(), gatePort_);
  EXPECT_EQ(load(), "");
  EXPECT_EQ(web_.requests("/page"), 1);
  const std::string page = "page.tolm.test:" + std::to_string(web_.port());
  const auto passed = gate.forward.connects();
  EXPECT_NE(std::find(passed.begin(), passed.end(), page), passed.end());
  EXPECT_EQ(stranger.connects(), std::vector<std::string>{});
  chromium_.stop();
}

// While the gate refuses, pages go to the dead port; once its exit passes,
// the extension finds out by itself within seconds, not at the next alarm.
TEST_F(ExtProxy, ARefusingGateIsLookedAtAgainSoon) {
  {
    runningGate gate(gatePort_, false);
    ASSERT_NO_FATAL_FAILURE(startChromium());
    ASSERT_TRUE(refresh());
    ASSERT_EQ(title(), "Tolmbay 分流：出口「东京」正在重连，已断网");
    EXPECT_EQ(proxyPort(), 9);
    EXPECT_NE(load(), "");
  }
  runningGate gate(gatePort_);
  // The pass sets the proxy, then the badge.
  ASSERT_TRUE(eventually(
      [&] {
        return proxyPort() == gatePort_ && title() == "Tolmbay 分流：走「东京」出口 203.0.113.7";
      },
      std::chrono::seconds(20)))
      << title();
  // Chrome applies a changed proxy a moment after the extension set it.
  EXPECT_TRUE(eventually([&] { return load().empty(); }, std::chrono::seconds(10)));
  chromium_.stop();
}

// A browser restarted while a stranger holds the port that the profile
// passed through before.
TEST_F(ExtProxy, RestartWithAStrangerOnThePort) {
  {
    runningGate gate(gatePort_);
    ASSERT_NO_FATAL_FAILURE(startChromium());
    ASSERT_TRUE(refresh());
    ASSERT_EQ(proxyPort(), gatePort_);
    ASSERT_EQ(load(), "");
    chromium_.stop();
  }
  // It keeps the first status request waiting: the pages asked for meanwhile
  // must not reach it either.
  SocksStranger stranger(httpReply::hold);
  ASSERT_TRUE(stranger.start(gatePort_));
  ASSERT_NO_FATAL_FAILURE(startChromium(pageUrl_));
  ASSERT_TRUE(eventually([&] { return stranger.httpRequests() > 0; })) << chromium_.log();
  EXPECT_NE(load(), "");
  ASSERT_TRUE(eventually([&] { return title() == kNoGate; })) << title();
  EXPECT_NE(load(), "");
  EXPECT_EQ(stranger.connects(), std::vector<std::string>{});
  chromium_.stop();
}

// The program quits while its exit reconnects, and a stranger takes the port
// before the next pass: the pages asked for while that pass waits for its
// answer do not reach it.
TEST_F(ExtProxy, StrangerAfterARefusingGate) {
  {
    runningGate gate(gatePort_, false);
    ASSERT_NO_FATAL_FAILURE(startChromium());
    ASSERT_TRUE(refresh());
    ASSERT_EQ(title(), "Tolmbay 分流：出口「东京」正在重连，已断网");
    ASSERT_EQ(proxyPort(), 9);
  }
  SocksStranger stranger(httpReply::hold);
  ASSERT_TRUE(stranger.start(gatePort_));
  ask("chrome.runtime.sendMessage('refresh'), 0");
  ASSERT_TRUE(eventually([&] { return stranger.httpRequests() > 0; })) << chromium_.log();
  EXPECT_NE(load(), "");
  ASSERT_TRUE(eventually([&] { return title() == kNoGate; })) << title();
  EXPECT_NE(load(), "");
  EXPECT_EQ(proxyPort(), 9);
  EXPECT_EQ(stranger.connects(), std::vector<std::string>{});
  chromium_.stop();
}

INSTANTIATE_TEST_SUITE_P(Answers, ExtStranger, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolm::split
