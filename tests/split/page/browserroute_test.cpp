// A separate browser in real Chromium (headless) routed through a real exit:
// the exit is a real ssh -D to the sshd fixture, and the page is served on
// loopback under a name that Chromium itself never resolves (its resolver
// rules fail every name), so the page can only arrive through the gate with
// the name resolved on the exit's side. The name does resolve on this machine
// (the namespace's /etc/hosts), so a direct attempt by Chromium would reach
// the page server and be counted: with the exit cut, none may arrive.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "fixtures/wait.h"
#include "split/browser/open.h"
#include "split/page/install.h"
#include "split/sshdsplitmgr.h"

namespace tolm::split {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
const fs::path kChromium = "/usr/bin/chromium";
const std::string kFarName = "tolm-far.test";

// A plain HTTP server on loopback that counts what it is asked for: "/"
// answers a page holding an image, so a request for the image means the
// browser got and parsed the page.
class pageServer {
 public:
  explicit pageServer(asio::io_context& io) : ln_(std::make_shared<tcp::acceptor>(io)) {
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    ln_->open(at.protocol());
    ln_->bind(at);
    ln_->listen();
    asio::co_spawn(io, serve(ln_, this), asio::detached);
  }
  ~pageServer() {
    boost::system::error_code ec;
    ln_->close(ec);
  }
  int port() const { return ln_->local_endpoint().port(); }

  int count(const std::string& path) {
    std::lock_guard lk(mu_);
    return paths_[path];
  }
  int total() {
    std::lock_guard lk(mu_);
    int n = 0;
    for (const auto& [p, c] : paths_) n += c;
    return n;
  }
  std::vector<std::string> hosts() {
    std::lock_guard lk(mu_);
    return hosts_;
  }

 private:
  static asio::awaitable<void> serve(std::shared_ptr<tcp::acceptor> ln, pageServer* self) {
    for (;;) {
      auto [ec, s] = co_await ln->async_accept(kTuple);
      if (ec) co_return;
      asio::co_spawn(ln->get_executor(), answer(std::move(s), self), asio::detached);
    }
  }
  static asio::awaitable<void> answer(tcp::socket s, pageServer* self) {
    asio::streambuf buf;
    auto [ec, n] = co_await asio::async_read_until(s, buf, "\r\n\r\n", kTuple);
    if (ec) co_return;
    const std::string head(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + n);
    const std::string path = head.substr(4, head.find(' ', 4) - 4);
    std::string host;
    if (auto at = head.find("\r\nHost: "); at != std::string::npos) {
      host = head.substr(at + 8, head.find("\r\n", at + 8) - at - 8);
    }
    self->seen(path, host);
    const std::string body =
        path == "/" ? "<!doctype html><title>远端</title><img src=\"/seen.png\">" : "";
    const std::string reply = std::string(path == "/" ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 No") +
                              "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    co_await asio::async_write(s, asio::buffer(reply), kTuple);
  }
  void seen(const std::string& path, const std::string& host) {
    std::lock_guard lk(mu_);
    ++paths_[path];
    hosts_.push_back(host);
  }

  std::shared_ptr<tcp::acceptor> ln_;
  std::mutex mu_;
  std::map<std::string, int> paths_;
  std::vector<std::string> hosts_;
};

class browserRoute : public testing::sshdSplitMgr {
 protected:
  browserRoute() : sshdSplitMgr("tolm-route-") {}

  void SetUp() override {
    if (!fs::exists(kChromium)) GTEST_SKIP() << "no " << kChromium;
    ASSERT_NO_FATAL_FAILURE(startServers());
    ASSERT_TRUE(sshd_.addHost(kFarName, "127.0.0.1"));
    const fs::path home = sshd_.home();
    env_.emplace_back("XDG_CONFIG_HOME", (home / ".config").string());
    env_.emplace_back("XDG_CACHE_HOME", (home / ".cache").string());
    env_.emplace_back("TOLM_CHROME", kChromium.string());
    // --dump-dom: Chromium loads the one page, prints it and ends.
    env_.emplace_back("TOLM_CHROME_EXTRA_ARGS",
                      "--headless --disable-gpu --disable-background-networking "
                      "--disable-component-update --disable-sync --dump-dom " +
                          url());
    ex_ = sshdExit();
    splitConfig c;
    c.Exits = {ex_};
    c.Browsers = {rec_};
    ASSERT_NO_FATAL_FAILURE(startMgr(c));
    installSplit(
        *mgr_, shown_, [this](const std::string& name, pageFn fn) { fns_[name] = std::move(fn); },
        [this](const std::string& id, const json& answer) {
          std::lock_guard lk(mu_);
          answers_[id] = answer;
          cv_.notify_all();
        });
  }

  void TearDown() override { stopMgr(); }

  std::string url() const {
    return "http://" + kFarName + ":" + std::to_string(page_.port()) + "/";
  }
  std::string exitState() { return mgr_->snapshot()["exits"][0]["state"].get<std::string>(); }

  json openThroughPage(const std::string& jobID) {
    auto r = fns_.at("tolmSplitAsync")(json{jobID, "open-browser", rec_.ID});
    EXPECT_TRUE(r && *r == "") << (r ? r->dump() : r.err().message);
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 120s, [&] { return answers_.contains(jobID); });
    return answers_[jobID];
  }

  // Until the browser's Chromium has ended (it ends by itself after the dump).
  bool browserEnded() {
    if (auto run = mgr_->browsers().find(rec_.ID); run && !run->done.waitFor(60s)) return false;
    return !mgr_->browsers().running(rec_.ID);
  }

  testing::ioHarness pageIO_{1};
  pageServer page_{pageIO_.ioc()};
  splitExit ex_;
  const splitBrowser rec_{"0a1b2c3d", "独立环境", "a1b2c3d4"};
  std::atomic<bool> shown_{true};
  std::map<std::string, pageFn> fns_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, json> answers_;
};

TEST_F(browserRoute, PageLoadsOnlyThroughTheExit) {
  // On this machine the name resolves, so a direct connection would be seen.
  {
    asio::io_context io;
    boost::system::error_code ec;
    auto found = tcp::resolver(io).resolve(kFarName, "80", ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(found.begin()->endpoint().address().to_string(), "127.0.0.1");
  }
  ASSERT_TRUE(tolm::testing::eventually([&] { return exitState() == "ok"; }))
      << mgr_->snapshot()["exits"][0].dump();

  const json opened = openThroughPage("0000aaaa");
  EXPECT_EQ(opened, (json{{"ips", {"127.0.0.1"}}, {"error", ""}}));
  ASSERT_TRUE(tolm::testing::eventually([&] { return page_.count("/seen.png") > 0; }))
      << page_.total() << " requests";
  EXPECT_EQ(page_.count("/"), 1);
  for (const auto& h : page_.hosts()) EXPECT_EQ(h, kFarName + ":" + std::to_string(page_.port()));
  ASSERT_TRUE(browserEnded());
  const int before = page_.total();

  // The exit is cut between its check and Chromium's start: the check
  // passes, then sshd and every session it has go away.
  auto cutAfterCheck = [&](stopSignal stop, const std::string& exitID) -> result<verifiedExit> {
    exitVerdict v = mgr_->verifyExit(stop, exitID);
    if (!v.err) return v.err.err();
    sshd_.stop();
    if (!tolm::testing::eventually([&] { return exitState() != "ok"; })) {
      return error("the exit stayed ok");
    }
    return verifiedExit{v.exit, v.ips};
  };
  std::optional<splitBrowser> rec = rec_;
  auto got = openBrowser(mgr_->browsers(), rec, cutAfterCheck, life_);
  ASSERT_TRUE(got) << got.err().message;
  ASSERT_TRUE(browserEnded());
  EXPECT_EQ(page_.total(), before);
  EXPECT_EQ(page_.count("/"), 1);
}

}  // namespace
}  // namespace tolm::split
