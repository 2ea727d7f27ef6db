// The socket helpers with real loopback TCP connections.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "loopback.h"
#include "platform/platform.h"
#include "platform/sys_linux.h"

namespace tolm::platform {
namespace {

using sys::fd;

// A new socket of ours, connected to `l`.
plainSocket connectedTo(const loopbackListener& l) {
  plainSocket s = newStreamSocket(false);
  EXPECT_TRUE(s);
  // True does not yet mean connected: the handshake may still be running, so a first write can
  // report wouldBlock. The checks here are EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  EXPECT_TRUE(connectNow(s.get(), &l.at, sizeof l.at));
  return s;
}

TEST(PlainSocket, IsNonBlockingKeptFromStartedProgramsAndClosedWhenDropped) {
  // Kept outside the block so the descriptor can still be asked about after its owner is gone.
  int n = -1;
  {
    plainSocket s = newStreamSocket(false);
    ASSERT_TRUE(s);
    n = static_cast<int>(s.get());
    EXPECT_TRUE(::fcntl(n, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(n, F_GETFD) & FD_CLOEXEC);
    plainSocket moved = std::move(s);
    EXPECT_FALSE(s);
    EXPECT_EQ(moved.get(), n);
  }
  // This must run before the next socket is opened, since the system hands out the lowest free
  // descriptor and could give the same number again.
  EXPECT_EQ(::fcntl(n, F_GETFD), -1) << "closed with the last owner";
  plainSocket six = newStreamSocket(true);
  EXPECT_TRUE(six);
  const auto h = six.release();
  EXPECT_FALSE(six);
  // A close that succeeds proves release() left the descriptor open; from there on the caller has
  // to close it.
  EXPECT_EQ(::close(static_cast<int>(h)), 0) << "released, not closed";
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
    loopbackListener l;
    plainSocket s = connectedTo(l);
    fd peer(::accept4(l.ln.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(peer.get(), 0) << c.name;
    if (c.sends) {
      ASSERT_EQ(::send(peer.get(), "x", 1, MSG_NOSIGNAL), 1);
    }
    // Closing the peer sends an end of stream, which counts as activity although no byte arrives.
    if (c.closes) peer.reset();
    EXPECT_EQ(quietSocket(s.get()), c.quiet) << c.name;
    if (c.sends) {
      char b = 0;
      // Reading the byte here shows that quietSocket only looked and did not consume it.
      EXPECT_EQ(::recv(static_cast<int>(s.get()), &b, 1, 0), 1) << "the byte is still there";
    }
  }
}

TEST(ConnectNow, AWriteRightAfterItArrivesAndTheAnswerAndEndAreRead) {
  ASSERT_TRUE(writesWaitForConnect());
  loopbackListener l;
  plainSocket s = connectedTo(l);
  nowResult sent = sendNow(s.get(), "hello", 5);
  if (sent.wouldBlock) {
    // The handshake is not done yet: the write waits for it, as promised.
    pollfd p{static_cast<int>(s.get()), POLLOUT, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    sent = sendNow(s.get(), "hello", 5);
  }
  ASSERT_FALSE(sent.failed);
  ASSERT_EQ(sent.bytes, 5u);
  fd peer(::accept4(l.ln.get(), nullptr, nullptr, SOCK_CLOEXEC));
  char got[5] = {};
  // TCP may deliver the five bytes in pieces; MSG_WAITALL keeps recv waiting for all of them.
  ASSERT_EQ(::recv(peer.get(), got, sizeof got, MSG_WAITALL), 5);
  EXPECT_EQ(std::string(got, 5), "hello");

  char in[8] = {};
  const nowResult none = receiveNow(s.get(), in, sizeof in);
  EXPECT_TRUE(none.wouldBlock) << "nothing sent yet";
  EXPECT_FALSE(none.failed);
  ASSERT_EQ(::send(peer.get(), "ok", 2, MSG_NOSIGNAL), 2);
  // Closing after the send queues the end behind "ok", so the reads below see 2 bytes first and
  // then 0.
  peer.reset();
  pollfd p{static_cast<int>(s.get()), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1);
  const nowResult answer = receiveNow(s.get(), in, sizeof in);
  ASSERT_EQ(answer.bytes, 2u);
  EXPECT_EQ(std::string(in, 2), "ok");
  // A result of 0 bytes alone is ambiguous, so the flags tell an end from the earlier read that
  // found nothing yet.
  const nowResult end = receiveNow(s.get(), in, sizeof in);
  EXPECT_EQ(end.bytes, 0u);
  EXPECT_FALSE(end.wouldBlock || end.failed) << "an end is neither a wait nor a failure";
}

TEST(ConnectNow, APortNobodyListensOnIsRefused) {
  sockaddr_in closed{};
  {
    loopbackListener l;
    // The address is copied out before the listener goes away, which leaves a port that was just
    // valid but has nobody listening.
    closed = l.at;
  }
  plainSocket s = newStreamSocket(false);
  // Loopback refuses within the call; elsewhere the refusal would come with
  // the first write.
  if (connectNow(s.get(), &closed, sizeof closed)) {
    EXPECT_TRUE(sendNow(s.get(), "x", 1).failed);
  }
}

}  // namespace
}  // namespace tolm::platform
