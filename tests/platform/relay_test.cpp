// The relay thread with real loopback TCP connections: a "browser" and a
// "target" talk through two sockets handed to a group, as a gate hands them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "loopback.h"
#include "platform/platform.h"
#include "platform/sys_linux.h"
#include "testenv.h"

namespace tolm::platform {
namespace {

using namespace std::chrono_literals;

using sys::fd;

// Both ends of one loopback TCP connection; reads on the first give up
// after 20 s instead of hanging the test.
std::pair<fd, fd> connectedPair() {
  loopbackListener l;
  fd c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::connect(c.get(), reinterpret_cast<sockaddr*>(&l.at), sizeof l.at), 0);
  fd s(::accept4(l.ln.get(), nullptr, nullptr, SOCK_CLOEXEC));
  for (int end : {c.get(), s.get()}) {
    timeval t{.tv_sec = 20, .tv_usec = 0};
    ::setsockopt(end, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    ::setsockopt(end, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
  }
  return {std::move(c), std::move(s)};
}

// A browser and a target joined by a relay of `g`.
struct joined {
  fd browser;
  fd target;
};

joined relayThrough(relayGroup& g, std::uint64_t ticket) {
  auto [browser, gateBrowser] = connectedPair();
  auto [gateTarget, target] = connectedPair();
  for (int end : {gateBrowser.get(), gateTarget.get()}) {
    ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
  }
  g.adopt(ticket, gateBrowser.release(), gateTarget.release());
  return {std::move(browser), std::move(target)};
}

joined relayThrough(relayGroup& g) {
  return relayThrough(g, g.ticket());
}

std::string pattern(std::size_t n, int seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed) % 251);
  return s;
}

bool sendAll(int s, const std::string& b) {
  for (std::size_t done = 0; done < b.size();) {
    const ssize_t n = ::send(s, b.data() + done, b.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Up to `n` bytes, fewer when the peer ends first. `pause` slows the reader
// down, so that the relay must hold what its writer does not take.
std::string receive(int s, std::size_t n, std::chrono::microseconds pause = {}) {
  std::string out;
  char buf[64 * 1024];
  while (out.size() < n) {
    const ssize_t got = ::recv(s, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  return out;
}

// True once the peer has ended the connection (0 or an error, not a time-out).
bool ended(int s) {
  char b;
  const ssize_t n = ::recv(s, &b, 1, 0);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// True once the peer has ended the connection, reading past what it sent
// before; false when it stays open for 20 s.
bool endsAfterWhatWasSent(int s) {
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

std::size_t openDescriptors() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

class RelayThread : public ::testing::Test {
 protected:
  void SetUp() override {
    group_ = newRelayGroup();
    ASSERT_NE(group_, nullptr);
  }
  std::shared_ptr<relayGroup> group_;
};

TEST_F(RelayThread, CarriesBothWaysAtOnceUnchanged) {
  struct sizes {
    std::size_t up, down;
    std::chrono::microseconds slowReader;
  };
  // Small messages that stay copies; bulk that goes through pipes, with a
  // reader fast and one too slow for the relay to pass on what it reads.
  for (const sizes& c :
       {sizes{300, 5000, {}}, sizes{24u << 20, 24u << 20, {}}, sizes{4u << 20, 16u << 20, 200us}}) {
    joined j = relayThrough(*group_);
    const std::string up = pattern(c.up, 1), down = pattern(c.down, 2);
    std::string gotUp, gotDown;
    std::thread a([&] { EXPECT_TRUE(sendAll(j.browser.get(), up)); });
    std::thread b([&] { EXPECT_TRUE(sendAll(j.target.get(), down)); });
    std::thread r([&] { gotUp = receive(j.target.get(), up.size(), c.slowReader); });
    gotDown = receive(j.browser.get(), down.size(), c.slowReader);
    a.join();
    b.join();
    r.join();
    EXPECT_EQ(gotUp.size(), up.size());
    EXPECT_TRUE(gotUp == up) << c.up << " bytes up came out changed";
    EXPECT_EQ(gotDown.size(), down.size());
    EXPECT_TRUE(gotDown == down) << c.down << " bytes down came out changed";
  }
}

TEST_F(RelayThread, AnEndReachesTheOtherSideAfterEveryByteBeforeIt) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1000}, std::size_t{8u << 20}}) {
    joined j = relayThrough(*group_);
    const std::string last = pattern(n, 3);
    std::thread w([&] {
      EXPECT_TRUE(sendAll(j.browser.get(), last));
      ::shutdown(j.browser.get(), SHUT_WR);
    });
    EXPECT_TRUE(receive(j.target.get(), n + 1) == last) << n << " bytes";
    EXPECT_TRUE(ended(j.target.get()));
    EXPECT_TRUE(ended(j.browser.get())) << "the relay's other side stayed open";
    w.join();
  }
  EXPECT_TRUE(testenv::eventually([&] { return group_->open() == 0; }));
}

TEST_F(RelayThread, CutEndsEveryRelayOfItsGroupAndNoOther) {
  auto other = newRelayGroup();
  std::vector<joined> cut;
  for (int i = 0; i < 3; ++i) cut.push_back(relayThrough(*group_));
  joined kept = relayThrough(*other);
  // One of them in the middle of a stream that fills its pipe.
  std::thread flood([&] { (void)sendAll(cut[0].browser.get(), pattern(64u << 20, 4)); });
  ASSERT_EQ(receive(cut[0].target.get(), 1u << 20).size(), 1u << 20);
  EXPECT_EQ(group_->open(), 3u);

  group_->cut();
  for (auto& j : cut) {
    EXPECT_TRUE(endsAfterWhatWasSent(j.browser.get()));
    EXPECT_TRUE(endsAfterWhatWasSent(j.target.get()));
  }
  flood.join();
  EXPECT_TRUE(testenv::eventually([&] { return group_->open() == 0; }));

  EXPECT_TRUE(sendAll(kept.browser.get(), "still here"));
  EXPECT_EQ(receive(kept.target.get(), 10), "still here");
  EXPECT_EQ(other->open(), 1u);

  // A relay adopted after the cut with a ticket read after it runs.
  joined later = relayThrough(*group_);
  EXPECT_TRUE(sendAll(later.target.get(), "after"));
  EXPECT_EQ(receive(later.browser.get(), 5), "after");
}

TEST_F(RelayThread, SocketsAdoptedWithATicketFromBeforeACutAreClosedAtOnce) {
  const std::uint64_t before = group_->ticket();
  group_->cut();
  joined j = relayThrough(*group_, before);
  EXPECT_TRUE(ended(j.browser.get()));
  EXPECT_TRUE(ended(j.target.get()));
  EXPECT_EQ(group_->open(), 0u);
}

TEST_F(RelayThread, EndedRelaysLeaveNoDescriptorBehind) {
  const std::size_t before = openDescriptors();
  {
    std::vector<joined> many;
    for (int i = 0; i < 200; ++i) many.push_back(relayThrough(*group_));
    // Every tenth carries a burst big enough for a pipe of its own.
    const std::string burst = pattern(1u << 20, 5);
    for (std::size_t i = 0; i < many.size(); i += 10) {
      std::thread w([&] { EXPECT_TRUE(sendAll(many[i].browser.get(), burst)); });
      EXPECT_EQ(receive(many[i].target.get(), burst.size()).size(), burst.size());
      w.join();
    }
    EXPECT_EQ(group_->open(), 200u);
  }
  EXPECT_TRUE(testenv::eventually([&] { return group_->open() == 0; }));
  EXPECT_TRUE(testenv::eventually([&] { return openDescriptors() == before; }))
      << openDescriptors() << " open, " << before << " before";
}

// With no descriptor to spare for a pipe, a bulk stream is copied instead.
TEST_F(RelayThread, ABulkStreamWithoutADescriptorForAPipeIsCopied) {
  joined j = relayThrough(*group_);
  // The limit at the lowest free descriptor: none can be had.
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  rlimit none = was;
  none.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  const std::string bulk = pattern(16u << 20, 6);
  std::thread w([&] { EXPECT_TRUE(sendAll(j.browser.get(), bulk)); });
  const std::string got = receive(j.target.get(), bulk.size());
  w.join();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
  EXPECT_EQ(got.size(), bulk.size());
  EXPECT_TRUE(got == bulk) << "the bytes came out changed";
}

}  // namespace
}  // namespace tolm::platform
