// The socket helpers with real loopback TCP connections.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/sys_linux.h"

namespace tolm::platform {
namespace {

using sys::fd;

// A listener on a free loopback port, and its address.
struct listener {
  fd ln{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  sockaddr_in at{};
  listener() {
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    EXPECT_EQ(::bind(ln.get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    EXPECT_EQ(::listen(ln.get(), 4), 0);
    EXPECT_EQ(::getsockname(ln.get(), reinterpret_cast<sockaddr*>(&at), &len), 0);
  }
};

fd nonBlockingSocket() {
  return fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

// What the peer did to a connected socket, and whether it is still quiet.
struct quietCase {
  const char* name;
  bool sends;
  bool closes;
  bool quiet;
};

TEST(QuietSocket, IsQuietOnlyWhileThePeerHasDoneNothing) {
  const quietCase cases[] = {
      {"untouched", false, false, true},
      {"sent a byte", true, false, false},
      {"closed", false, true, false},
  };
  for (const auto& c : cases) {
    listener l;
    fd s = nonBlockingSocket();
    ASSERT_EQ(connectForWrite(s.get(), &l.at, sizeof l.at), earlyConnect::started) << c.name;
    fd peer(::accept4(l.ln.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(peer.get(), 0) << c.name;
    if (c.sends) ASSERT_EQ(::send(peer.get(), "x", 1, MSG_NOSIGNAL), 1);
    if (c.closes) peer.reset();
    EXPECT_EQ(quietSocket(s.get()), c.quiet) << c.name;
    if (c.sends) {
      char b = 0;
      EXPECT_EQ(::recv(s.get(), &b, 1, 0), 1) << "the byte is still there to read";
    }
  }
}

TEST(ConnectForWrite, AWriteRightAfterItArrives) {
  listener l;
  fd s = nonBlockingSocket();
  ASSERT_EQ(connectForWrite(s.get(), &l.at, sizeof l.at), earlyConnect::started);
  ssize_t n = ::send(s.get(), "hello", 5, MSG_NOSIGNAL);
  if (n < 0 && errno == EAGAIN) {
    // The handshake is not done yet: the write waits for it, as promised.
    pollfd p{s.get(), POLLOUT, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    n = ::send(s.get(), "hello", 5, MSG_NOSIGNAL);
  }
  ASSERT_EQ(n, 5);
  fd peer(::accept4(l.ln.get(), nullptr, nullptr, SOCK_CLOEXEC));
  char got[5] = {};
  ASSERT_EQ(::recv(peer.get(), got, sizeof got, MSG_WAITALL), 5);
  EXPECT_EQ(std::string(got, 5), "hello");
}

TEST(ConnectForWrite, APortNobodyListensOnIsRefused) {
  sockaddr_in closed{};
  {
    listener l;
    closed = l.at;
  }
  fd s = nonBlockingSocket();
  const earlyConnect r = connectForWrite(s.get(), &closed, sizeof closed);
  // Loopback refuses within the call; elsewhere the refusal would come with
  // the first write.
  if (r == earlyConnect::started) {
    EXPECT_LT(::send(s.get(), "x", 1, MSG_NOSIGNAL), 0);
  } else {
    EXPECT_EQ(r, earlyConnect::failed);
  }
}

}  // namespace
}  // namespace tolm::platform
