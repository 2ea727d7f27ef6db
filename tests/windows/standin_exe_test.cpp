// The Windows build of the stand-in panel, the desktop's payload, runs as a
// Windows program and answers its public request.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "base/json.h"
#include "platform/platform.h"

namespace tolm {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The answer to GET `path` on 127.0.0.1:port, or empty when nothing answers.
std::string get(int port, const std::string& path) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  if (ec) return {};
  const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  asio::write(s, asio::buffer(req), ec);
  std::string out;
  asio::read(s, asio::dynamic_buffer(out), ec);
  return out;
}

TEST(standinExe, answersPublicInfo) {
  const fs::path dir = fs::temp_directory_path() /
                       platform::fromUtf8("tolmvps 面板-" + platform::randomHex(6));
  fs::create_directories(dir);
  ASSERT_TRUE(platform::writeFileAtomic(dir / "desktop.key", platform::randomHex(32)).ok());
  std::mt19937 rng{std::random_device{}()};
  std::string answer;
  // Ports from below the system's own range; another program may take one
  // between the probe and the listen, so a failed listen picks again.
  for (int attempt = 0; attempt < 20 && answer.empty(); ++attempt) {
    int port = std::uniform_int_distribution<int>(20000, 32767)(rng);
    if (!platform::portFree(port)) continue;
    auto cmd = platform::hiddenCmd(
        stopSignal().childFor(60s), TOLM_STANDIN_EXE,
        {"server", "-addr", "127.0.0.1:" + std::to_string(port), "-db",
         platform::utf8(dir / "数据.db"), "-desktop-key-file", platform::utf8(dir / "desktop.key")});
    auto panel = platform::start(std::move(cmd));
    ASSERT_TRUE(panel.ok()) << panel.err().message;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (answer.empty() && !panel->exited() && std::chrono::steady_clock::now() < until) {
      answer = get(port, "/api/public/info");
      if (answer.empty()) std::this_thread::sleep_for(20ms);
    }
    panel->kill();
    panel->wait();
  }
  ASSERT_FALSE(answer.empty()) << "the panel never answered";
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  auto body = parseJson(answer.substr(answer.find("\r\n\r\n") + 4));
  ASSERT_TRUE(body.ok()) << answer;
  EXPECT_EQ((*body)["public_status"], "ok");
  EXPECT_TRUE(fs::exists(dir / "数据.db")) << "the database is where it was told, by its Chinese name";
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tolm
