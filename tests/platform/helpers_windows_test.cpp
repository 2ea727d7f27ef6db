/*
 * Checks the Windows side of the platform helpers: folders taken from the user's variables, the
 * path of the running program, random strings and the free-port probe. The folder tests change
 * variables through the fixture's environment object and compare paths with non-ASCII names, so a
 * lossy conversion would show. The Winsock headers come first because windows.h would otherwise
 * bring in the older, conflicting socket header.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "testenv_windows.h"

namespace tolm::platform {
namespace {

class foldersTest : public ::testing::Test {
 protected:
  testenv::tempDir dir;
  testenv::scopedEnv env;
};

TEST_F(foldersTest, comeFromTheUsersVariables) {
  const fs::path lad = dir.path() / L"张三 的 AppData" / L"Local";
  const fs::path home = dir.path() / L"张三";
  env.setPath("LOCALAPPDATA", lad);
  env.setPath("USERPROFILE", home);
  // The override beats the default browser folder, so it is removed first in case the machine
  // running the test has it set.
  env.set("TOLM_CHROME_USER_DATA", std::nullopt);
  EXPECT_EQ(dataDir(), lad / L"TolmVPS");
  EXPECT_EQ(extRoot(), lad / L"TolmVPS" / L"chrome-ext");
  EXPECT_EQ(homeDir(), home);
  EXPECT_EQ(chromeUserDataDir(), lad / L"Google" / L"Chrome" / L"User Data");
  env.setPath("TOLM_CHROME_USER_DATA", dir.path() / L"profile");
  EXPECT_EQ(chromeUserDataDir(), dir.path() / L"profile");
  // getEnv returns UTF-8, so the wide path is converted before comparing.
  EXPECT_EQ(getEnv("USERPROFILE"), utf8(home));
}

// Without the variable the data folder is still the user's, never one
// relative to where the program runs.
TEST_F(foldersTest, dataFolderWithoutTheVariable) {
  env.set("LOCALAPPDATA", std::nullopt);
  EXPECT_TRUE(dataDir().is_absolute()) << utf8(dataDir());
  EXPECT_EQ(dataDir().filename(), L"TolmVPS");
}

TEST_F(foldersTest, selfExecutableIsThisTest) {
  auto self = selfExecutable();
  ASSERT_TRUE(self.ok()) << self.err().message;
  // The expected name is that of this test's own binary, so renaming the build target means
  // changing it here.
  EXPECT_EQ(self->filename(), L"platform_helpers_test.exe");
  EXPECT_TRUE(fs::exists(*self));
}

TEST(randomTest, hexLengthAndAlphabet) {
  for (std::size_t n : {0u, 4u, 32u}) {
    const std::string h = randomHex(n);
    EXPECT_EQ(h.size(), 2 * n);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos) << h;
  }
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(randomHex(16));
  // With 16 random bytes each, a repeat among 100 values is practically impossible; one would
  // point to a generator that restarts.
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(randomBytes(1000).size(), 1000u);
}

// A listener on `addr`, port 0 (any); returns its port and keeps the socket.
int listenOn(ULONG addr, SOCKET& s) {
  s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(addr);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 1) != 0) return -1;
  // getsockname fills in the port that the system chose for the request for port 0.
  int len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

TEST(portTest, heldPortsAreNotFree) {
  // Winsock calls fail until WSAStartup has run in the process, so it comes before listenOn.
  WSADATA d;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &d), 0);
  for (ULONG addr : {ULONG{INADDR_LOOPBACK}, ULONG{INADDR_ANY}}) {
    SCOPED_TRACE(addr);
    SOCKET s = INVALID_SOCKET;
    const int port = listenOn(addr, s);
    ASSERT_GT(port, 0);
    // The listener is still open here, so the answer must be no, for loopback as well as for all
    // addresses.
    EXPECT_FALSE(portFree(port));
    ::closesocket(s);
    EXPECT_TRUE(portFree(port));
    EXPECT_TRUE(portFree(port)) << "the probe itself must not keep the port";
  }
  // Neighbours of the valid range 1 to 65535 must be refused and never reported as free.
  for (int bad : {0, -1, 65536}) EXPECT_FALSE(portFree(bad)) << bad;
}

}  // namespace
}  // namespace tolm::platform
