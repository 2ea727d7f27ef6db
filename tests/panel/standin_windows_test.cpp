// tolmvps.exe as the Windows desktop drives it: a real process over real
// HTTP, its files under a folder with a space and Chinese characters.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "platform/platform.h"

namespace tolm {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

// What call() brings back. A status of 0 means that no response was read, so a test that expects
// 200 fails on the comparison instead of on an exception.
struct reply {
  int status = 0;
  // The name=value part of Set-Cookie, ready to be sent back as a Cookie header; empty when the
  // response set none.
  std::string cookie;
  std::string body;
};

// Polls every 20 ms. The clock is read only after a failed check, so done() runs at least once,
// and a slow done() can carry the wait past the limit.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class StandinWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / platform::fromUtf8("tolmvps 面板-" + platform::randomHex(6));
    fs::create_directories(dir_ / "home" / ".ssh");
    key_ = platform::randomHex(32);
    // Written before start(), which passes this path to the panel; login() later posts the same
    // key without the newline.
    ASSERT_TRUE(platform::writeFileAtomic(dir_ / "desktop-key", key_ + "\n"));
  }
  void TearDown() override {
    // The process has to be gone before its folder is removed, since Windows normally refuses to
    // delete files that are still open. The error_code overload keeps a failed removal from
    // throwing.
    stop_.fire();
    panel_.wait();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Starts the panel on a port above the ones Wine's and Windows' systems
  // hand out themselves; another port when a neighbour took that one first.
  void start(std::vector<std::string> extra = {}) {
    std::mt19937 pick(std::random_device{}());
    for (int attempt = 0; attempt < 20; ++attempt) {
      port_ = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(20000, 32000)(pick));
      // Only a first filter: another program can still take the port between this check and the
      // panel's own bind, which is why the loop goes on after a failed start.
      if (!platform::portFree(port_)) continue;
      std::vector<std::string> args = {"server", "-addr", "127.0.0.1:" + std::to_string(port_),
                                       "-db", platform::utf8(dir_ / platform::fromUtf8("面板 数据.db")),
                                       "-ssh-monitor", "-desktop-key-file",
                                       platform::utf8(dir_ / "desktop-key")};
      args.insert(args.end(), extra.begin(), extra.end());
      platform::command cmd = platform::hiddenCmd(stop_, TOLMVPS_PATH, args);
      std::string home = platform::utf8(dir_ / "home");
      // Both variables name the test's home, so an .ssh/config written there stands in for the
      // user's own.
      cmd.env = {{"HOME", home}, {"USERPROFILE", home}};
      cmd.out = cmd.err = platform::outputTo::captured();
      auto c = platform::start(std::move(cmd));
      ASSERT_TRUE(c) << c.err().message;
      panel_ = std::move(*c);
      // The wait ends early when the process exits, so exited() is asked again to tell that from
      // an answer. Any HTTP status counts as up, because call() gives 0 until a response arrives.
      if (eventually([&] { return panel_.exited() || call("GET", "/api/public/info").status; }) &&
          !panel_.exited()) {
        return;
      }
      // Another port is tried only if the output mentions "listen"; with any other output the test
      // stops here and shows it.
      ASSERT_NE(panel_.output().find("listen"), std::string::npos) << panel_.output();
    }
    FAIL() << "no free port";
  }

  reply call(const std::string& method, const std::string& target, const std::string& body = "",
             const std::string& cookie = "") {
    reply out;
    try {
      asio::io_context io;
      beast::tcp_stream s(io);
      s.expires_after(10s);
      s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
      // Every method other than "POST" is sent as GET. 11 is Beast's way of writing HTTP/1.1.
      http::request<http::string_body> req(method == "POST" ? http::verb::post : http::verb::get,
                                           target, 11);
      req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
      if (!cookie.empty()) req.set(http::field::cookie, cookie);
      if (!body.empty()) {
        req.set(http::field::content_type, "application/json");
        req.body() = body;
      }
      // Sets Content-Length from the body, so it has to follow the assignment of the body.
      req.prepare_payload();
      http::write(s, req);
      beast::flat_buffer buf;
      http::response<http::string_body> res;
      http::read(s, buf, res);
      out.status = res.result_int();
      out.body = res.body();
      if (auto c = res.find(http::field::set_cookie); c != res.end()) {
        std::string line(c->value());
        out.cookie = line.substr(0, line.find(';'));
      }
    } catch (const std::exception&) {
    }
    return out;
  }

  std::string login() {
    reply r = call("POST", "/api/auth/desktop", json{{"key", key_}}.dump());
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns a string.
    EXPECT_EQ(r.status, 200) << r.body;
    return r.cookie;
  }

  fs::path dir_;
  std::string key_;
  std::uint16_t port_ = 0;
  stopSignal stop_;
  platform::child panel_;
};

TEST_F(StandinWindowsTest, WithoutAnAdminPasswordThereIsNoPasswordLogin) {
  start();
  json info = json::parse(call("GET", "/api/public/info").body);
  EXPECT_EQ(info["site_name"], "Tolmbay");
  EXPECT_EQ(info["password_login"], false);
  // The empty password is the one that would match an unset password if the two were simply
  // compared.
  EXPECT_NE(call("POST", "/api/auth/login", json{{"password", ""}}.dump()).status, 200);
  EXPECT_TRUE(fs::exists(dir_ / platform::fromUtf8("面板 数据.db")));
}

TEST_F(StandinWindowsTest, AnAdminPasswordOpensThePasswordLogin) {
  // The space and the Chinese characters have to survive the command line for the JSON login below
  // to match.
  start({"-admin-pass", "口令 secret"});
  json info = json::parse(call("GET", "/api/public/info").body);
  EXPECT_EQ(info["password_login"], true);
  EXPECT_EQ(call("POST", "/api/auth/login", json{{"password", "口令 secret"}}.dump()).status, 200);
}

TEST_F(StandinWindowsTest, AServerWithoutAnSshIsOfflineAndItsTerminalSaysWhy) {
  ASSERT_TRUE(platform::writeFileAtomic(dir_ / "home" / ".ssh" / "config",
                                        "Host tokyo\n  HostName 127.0.0.1\n  Port 9\n"));
  start();
  std::string cookie = login();
  ASSERT_EQ(call("POST", "/api/admin/ssh/monitor",
                 json{{"alias", "tokyo"}, {"name", "东京"}, {"record", false}}.dump(), cookie)
                .status,
            200);
  json list;
  // Monitoring runs on its own time, so the overview is polled. A status other than 200 yields an
  // empty array, and the size test then stops the chain before list[0] is touched. "checked" is
  // required so that a server not yet looked at does not pass as offline.
  EXPECT_TRUE(eventually([&] {
    auto r = call("GET", "/api/admin/overview", "", cookie);
    list = r.status == 200 ? json::parse(r.body)["servers"] : json::array();
    return list.size() == 1 && list[0]["checked"] == true && list[0]["online"] == false &&
           !list[0]["reason"].get<std::string>().empty();
  })) << list;

  asio::io_context io;
  beast::websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).expires_after(20s);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  std::string host = "127.0.0.1:" + std::to_string(port_);
  ws.set_option(beast::websocket::stream_base::decorator([&](beast::websocket::request_type& req) {
    req.set(http::field::cookie, cookie);
    req.set(http::field::origin, "http://" + host);
  }));
  ws.handshake(host, "/api/admin/console?alias=tokyo");
  beast::flat_buffer buf;
  beast::error_code ec;
  std::string said;
  // Gathers everything sent until a read fails. Each message is consumed after copying, or the
  // next read would append to it and the text would repeat.
  while (!ec) {
    ws.read(buf, ec);
    said += beast::buffers_to_string(buf.data());
    buf.consume(buf.size());
  }
  EXPECT_NE(said.find("Windows 版的面板暂不提供网页终端"), std::string::npos) << said;
  // error::closed means a proper WebSocket close; a connection that was merely dropped would give
  // another error.
  EXPECT_EQ(ec, beast::websocket::error::closed);
}

// Three refusals: no arguments at all, a server without -db, and an address without a port. The
// ASSERT covers a process that could not be run, the EXPECT its exit code.
TEST(StandinWindowsCommandLine, RefusesWhatItCannotServe) {
  for (std::vector<std::string> args : {std::vector<std::string>{},
                                        {"server", "-addr", "127.0.0.1:1"},
                                        {"server", "-addr", "nowhere", "-db", "x"}}) {
    auto status = platform::run(platform::hiddenCmd({}, TOLMVPS_PATH, args));
    ASSERT_TRUE(status) << status.err().message;
    EXPECT_EQ(*status, 2);
  }
}

}  // namespace
}  // namespace tolm
