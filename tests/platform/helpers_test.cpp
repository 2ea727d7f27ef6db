/*
 * Checks the POSIX side of the platform helpers: where the data and browser folders are found, how
 * service addresses are overridden, what random strings look like, and when a port counts as free.
 * The folder and address tests run tables of cases, setting environment variables and then calling
 * the helper, so a value set in one round stays until a later one changes it. The port tests hold
 * real sockets and ask portFree about the port the kernel gave them.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "testenv.h"

namespace tolm::platform {
namespace {

class helpersTest : public ::testing::Test {
 protected:
  testenv::isolatedHome home;
  // Gives an absolute path under the test's temporary folder; nothing is created there.
  std::string at(const std::string& sub) { return (home.dir.path() / sub).string(); }
};

TEST_F(helpersTest, dataDirPrecedence) {
  // One round of the lookup order. An optional without a value removes the variable, while "" sets
  // it to an empty text; both must make the lookup move on to the next source.
  struct tc {
    const char* name;
    std::optional<std::string> localAppData, xdg;
    fs::path want;
  };
  const std::vector<tc> cases = {
      {"LOCALAPPDATA first", at("lad"), at("xdg"), fs::path(at("lad")) / "TolmVPS"},
      {"then XDG_DATA_HOME", std::nullopt, at("xdg"), fs::path(at("xdg")) / "TolmVPS"},
      {"empty counts as unset", "", at("xdg"), fs::path(at("xdg")) / "TolmVPS"},
      {"then the home folder", std::nullopt, "", fs::path(at("home")) / ".local/share/TolmVPS"},
  };
  // Both variables are set anew in each round, so no case inherits a value from the one before.
  // The extension folder has to follow the data folder in all of them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    home.env.set("LOCALAPPDATA", c.localAppData);
    home.env.set("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(dataDir(), c.want);
    EXPECT_EQ(extRoot(), c.want / "chrome-ext");
  }
  EXPECT_EQ(homeDir(), fs::path(at("home")));
}

TEST_F(helpersTest, chromeUserDataDir) {
  fs::path config = fs::path(at("home")) / ".config";
  struct tc {
    const char* name;
    std::optional<std::string> setting;
    std::vector<std::string> existing;
    fs::path want;
  };
  // The order matters, because folders made in one round stay for the next. The "both" case
  // creates only google-chrome, since chromium is still there from the case before, and "neither"
  // has to come first, while the config folder has no browser folder in it.
  const std::vector<tc> cases = {
      {"neither: google-chrome", std::nullopt, {}, config / "google-chrome"},
      {"only chromium", std::nullopt, {"chromium"}, config / "chromium"},
      {"both: google-chrome", std::nullopt, {"google-chrome"}, config / "google-chrome"},
      {"setting wins", at("profile"), {}, fs::path(at("profile"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    home.env.set("TOLM_CHROME_USER_DATA", c.setting);
    for (auto& e : c.existing) fs::create_directories(config / e);
    EXPECT_EQ(chromeUserDataDir(), c.want);
  }
}

TEST_F(helpersTest, serviceAddresses) {
  struct tc {
    const char* var;
    // A pointer to member, so one loop can check a different field of the services() result for
    // each variable.
    std::string serviceURLs::*field;
    const char* fallback;
  };
  const std::vector<tc> cases = {
      {"TOLM_IP4_URL", &serviceURLs::ip4, "https://api.ipify.org"},
      {"TOLM_IPANY_URL", &serviceURLs::ipAny, "https://api64.ipify.org"},
      {"TOLM_IP4_FALLBACK_URL", &serviceURLs::ip4Fallback, "https://ipv4.icanhazip.com"},
      {"TOLM_GEO_URL", &serviceURLs::geo, "https://ipinfo.io"},
      {"TOLM_FLAGS_URL", &serviceURLs::flags, "https://flagcdn.com/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.var);
    // Three states per variable: unset and empty must both give the built-in address, and a set
    // value must come back unchanged. Calling services() after each change also shows that it does
    // not hold on to an earlier answer.
    home.env.set(c.var, std::nullopt);
    EXPECT_EQ(services().*c.field, c.fallback);
    home.env.set(c.var, "");
    EXPECT_EQ(services().*c.field, c.fallback);
    home.env.set(c.var, "https://127.0.0.1:4443/x");
    EXPECT_EQ(services().*c.field, "https://127.0.0.1:4443/x");
    EXPECT_EQ(getEnv(c.var), "https://127.0.0.1:4443/x");
  }
  EXPECT_EQ(getEnv("TOLM_SURELY_UNSET_VARIABLE"), "");
}

TEST(randomTest, hexLengthAndAlphabet) {
  for (std::size_t n : {0u, 1u, 4u, 32u, 1000u}) {
    SCOPED_TRACE(n);
    std::string h = randomHex(n);
    // Each byte becomes two digits, so 4 bytes give 8 characters and 0 bytes give an empty string,
    // which passes the alphabet check as well.
    EXPECT_EQ(h.size(), 2 * n);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(randomBytes(n).size(), n);
  }
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) seen.insert(randomHex(16));
  EXPECT_EQ(seen.size(), 50u);
  // Every nibble value shows up in a long run (a stuck nibble would not).
  std::string many = randomHex(4096);
  // 4096 bytes make 8192 digits, so the chance that one of the 16 is absent by luck is negligible.
  EXPECT_EQ(std::set<char>(many.begin(), many.end()).size(), 16u);
}

// A listener on `addr`, port 0 (any); returns its port and keeps the socket.
int listenOn(in_addr_t addr, int& fd) {
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) return -1;
  // Port 0 let the kernel choose, so the real number is known only after asking the socket for its
  // address.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

TEST(portTest, heldPortsAreNotFree) {
  // A port can be held on the loopback address alone or on all addresses, and portFree has to
  // notice either. No connection is made, so closing the listener frees the port at once.
  for (in_addr_t addr : {INADDR_LOOPBACK, INADDR_ANY}) {
    SCOPED_TRACE(addr);
    int fd = -1;
    int port = listenOn(addr, fd);
    ASSERT_GT(port, 0);
    EXPECT_FALSE(portFree(port));
    ::close(fd);
    EXPECT_TRUE(portFree(port));
    EXPECT_TRUE(portFree(port)) << "the probe itself must not keep the port";
  }
  // These lie just outside the valid range of 1 to 65535, with 0 being the "any port" request and
  // not a port to hold.
  for (int bad : {0, -1, 65536}) EXPECT_FALSE(portFree(bad)) << bad;
}

TEST(portTest, portWithClosedConnectionsInTimeWaitIsFree) {
  // A listener set up like the program's own, which reuse addresses.
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in l{};
  l.sin_family = AF_INET;
  l.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&l), sizeof l), 0);
  ASSERT_EQ(::listen(lfd, 1), 0);
  socklen_t len = sizeof l;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&l), &len);
  int port = ntohs(l.sin_port);
  int cfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(::connect(cfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Taking the connection gives the server its own end to close; which side closes first decides
  // where TIME_WAIT stays.
  int sfd = ::accept(lfd, nullptr, nullptr);
  ASSERT_GE(sfd, 0);
  // The listening side closes first, so its end of the connection stays in
  // TIME_WAIT on the port.
  ::close(sfd);
  ::close(lfd);
  char b;
  // A read of 0 means the server's close has arrived. Only then does the client close, so the
  // waiting state falls on the listener's port and not on the client's.
  EXPECT_EQ(::read(cfd, &b, 1), 0);
  ::close(cfd);
  EXPECT_TRUE(portFree(port));
}

}  // namespace
}  // namespace tolm::platform
