// The relay thread: one edge-triggered epoll set that holds both sockets of
// every relay. A wake-up of a socket runs only the direction it can move:
// readable feeds the direction that reads it, writable drains the one that
// writes it, and each runs until the kernel says it would block, so no
// edge is lost. A direction that holds bytes its writer did not take reads
// nothing more until they are out.
#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace tolm::platform {

namespace {

using relayClock = std::chrono::steady_clock;

// A copy's read. One that fills it marks a bulk stream, which moves on
// through a pipe.
constexpr std::size_t kReadSize = 32 * 1024;
// Room asked of each pipe: a bigger pipe moves more per call. Its pages are
// only held while bytes are in it.
constexpr std::size_t kPipeRoom = 256 * 1024;
// A piped direction that has moved nothing for this long gives its pipe back.
constexpr auto kPipeIdle = std::chrono::milliseconds(1000);
constexpr auto kSweep = kPipeIdle / 4;
// What one direction moves before the others get their turn.
constexpr std::size_t kTurn = 1024 * 1024;
// Once the live relays fall to a quarter of their peak since the last time
// (and the peak was worth it), the allocator gives their memory back.
constexpr std::size_t kWorthReturning = 64;

constexpr std::uint32_t kEnded = EPOLLRDHUP | EPOLLHUP | EPOLLERR;
constexpr std::uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP | EPOLLET;

class roster;

// One direction of a relay: from one socket into the other.
struct flow {
  int from = -1;
  int to = -1;
  int pipeIn = -1;  // the pipe's ends while the direction is piped
  int pipeOut = -1;
  // Bytes taken from `from` and not yet given to `to`: in the pipe, or in
  // `rest` when they came through a copy.
  std::size_t held = 0;
  std::unique_ptr<char[]> rest;
  std::size_t restAt = 0;
  bool spliceable = true;
  bool splicedOnce = false;
  relayClock::time_point lastMoved;
  flow* prevPiped = nullptr;
  flow* nextPiped = nullptr;

  bool piped() const { return pipeOut >= 0; }
};

struct relay {
  std::shared_ptr<roster> owner;
  int fd[2] = {-1, -1};
  flow flows[2];          // flows[i] reads fd[i]
  relay* prev = nullptr;  // the owner's list, under its lock
  relay* next = nullptr;
  bool ended = false;                     // the relay thread's own
  bool writeWatched[2] = {false, false};  // fd[i] also wakes when it can take bytes again
};

class loop;

// The relays of one group, shared by the group and each of its relays, so
// that a relay ending after its group is gone still finds its list.
class roster {
 public:
  std::uint64_t cuts() const {
    std::lock_guard lk(mu_);
    return cuts_;
  }
  std::size_t count() const {
    std::lock_guard lk(mu_);
    return count_;
  }
  void cut() {
    std::lock_guard lk(mu_);
    ++cuts_;
    // Shutting, not closing: the relay thread may be using the sockets this
    // moment, and only it may let their numbers go.
    for (relay* r = head_; r != nullptr; r = r->next) {
      ::shutdown(r->fd[0], SHUT_RDWR);
      ::shutdown(r->fd[1], SHUT_RDWR);
    }
  }
  // Lists the relay and runs `watch` under the lock, unless the group was
  // cut after `ticket`; false when the relay is not listed.
  template <class F>
  bool join(relay* r, std::uint64_t ticket, F watch) {
    std::lock_guard lk(mu_);
    if (cuts_ != ticket) return false;
    link(r);
    if (watch()) return true;
    unlink(r);
    return false;
  }
  // From the relay thread, before it closes the relay's sockets.
  void leave(relay* r) {
    std::lock_guard lk(mu_);
    unlink(r);
  }

 private:
  void link(relay* r) {
    r->next = head_;
    if (head_ != nullptr) head_->prev = r;
    head_ = r;
    ++count_;
  }
  void unlink(relay* r) {
    if (r->prev != nullptr) r->prev->next = r->next;
    if (r->next != nullptr) r->next->prev = r->prev;
    if (head_ == r) head_ = r->next;
    r->prev = r->next = nullptr;
    --count_;
  }

  mutable std::mutex mu_;  // guards everything below
  std::uint64_t cuts_ = 0;
  relay* head_ = nullptr;
  std::size_t count_ = 0;
};

class group final : public relayGroup {
 public:
  explicit group(loop& l) : loop_(l) {}
  void adopt(std::uint64_t ticket, nativeHandle a, nativeHandle b) override;
  std::uint64_t ticket() const override { return roster_->cuts(); }
  void cut() override { roster_->cut(); }
  std::size_t open() const override { return roster_->count(); }

 private:
  loop& loop_;
  const std::shared_ptr<roster> roster_ = std::make_shared<roster>();
};

class loop {
 public:
  static loop* start() {
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) return nullptr;
    ignoreBrokenPipes();  // a splice into a vanished peer must fail, not kill us
    auto* l = new loop(ep);
    try {
      std::thread([l] { l->run(); }).detach();
    } catch (const std::system_error&) {
      ::close(ep);
      delete l;
      return nullptr;
    }
    return l;
  }

  // Registers both sockets; false when neither could be, and the relay is
  // not the thread's. Once one is registered the thread owns the relay, and
  // a failure on the second shuts both so that the thread ends it.
  bool watch(relay* r) {
    epoll_event ev{};
    // Writability is watched only once a writer has been full: a fresh
    // socket can be written, and its wake-up would come for nothing.
    ev.events = kReadEvents;
    ev.data.u64 = reinterpret_cast<std::uintptr_t>(r);
    if (::epoll_ctl(ep_, EPOLL_CTL_ADD, r->fd[0], &ev) != 0) return false;
    noteOpened();
    ev.data.u64 |= 1;
    if (::epoll_ctl(ep_, EPOLL_CTL_ADD, r->fd[1], &ev) != 0) {
      ::shutdown(r->fd[0], SHUT_RDWR);
      ::shutdown(r->fd[1], SHUT_RDWR);
    }
    return true;
  }

 private:
  explicit loop(int ep) : ep_(ep), scratch_(std::make_unique_for_overwrite<char[]>(kReadSize)) {}

  void noteOpened() {
    const std::size_t n = live_.fetch_add(1, std::memory_order_relaxed) + 1;
    std::size_t peak = peak_.load(std::memory_order_relaxed);
    while (n > peak && !peak_.compare_exchange_weak(peak, n, std::memory_order_relaxed)) {
    }
  }

  void run() {
    ::pthread_setname_np(::pthread_self(), "tolm relay");
    constexpr int kBatch = 256;
    epoll_event events[kBatch];
    for (;;) {
      int timeout = -1;
      if (piped_ != nullptr) {
        const auto wait =
            std::chrono::ceil<std::chrono::milliseconds>(nextSweep_ - relayClock::now());
        timeout = static_cast<int>(std::max<std::int64_t>(0, wait.count()));
      }
      if (!again_.empty()) timeout = 0;
      const int n = ::epoll_wait(ep_, events, kBatch, timeout);
      for (int i = 0; i < n; ++i) {
        auto* r = reinterpret_cast<relay*>(events[i].data.u64 & ~std::uint64_t{1});
        // A relay ended by an earlier event of the batch stays readable
        // until the batch is done.
        if (!r->ended) onEvent(*r, static_cast<int>(events[i].data.u64 & 1), events[i].events);
      }
      resume();
      if (piped_ != nullptr && relayClock::now() >= nextSweep_) sweep();
      bury();
    }
  }

  void onEvent(relay& r, int side, std::uint32_t m) {
    flow& in = r.flows[side];       // reads the socket that woke
    flow& out = r.flows[1 - side];  // writes it
    bool alive = true;
    if ((m & (EPOLLIN | kEnded)) != 0 && in.held == 0) alive = pump(r, side, (m & kEnded) == 0);
    if (alive && (m & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0 && out.held > 0) {
      alive = pump(r, 1 - side, false);
    }
    if (!alive) end(r);
  }

  // Goes on with the directions that used up their turn in the last round.
  void resume() {
    if (again_.empty()) return;
    turns_.swap(again_);
    for (const turn& t : turns_) {
      if (!t.r->ended && !pump(*t.r, t.side, false)) end(*t.r);
    }
    turns_.clear();
  }

  // Moves what the direction can; false when it has ended or failed. With
  // `shortReadDrains`, the wake-up said nothing of an end, so a read that
  // got less than it asked emptied the socket, and the next arrival wakes
  // the socket again: no read is spent on hearing "would block".
  // A direction that has moved kTurn bytes lets the others go first and
  // goes on in the next round, so that a download never holds up a page.
  bool pump(relay& r, int side, bool shortReadDrains) {
    flow& f = r.flows[side];
    std::size_t moved = 0;
    for (;;) {
      if (f.held > 0) {
        moved += f.held;
        if (!flush(f)) return false;
        // The writer is full; its wake-up brings us back.
        if (f.held > 0) return watchWrites(r, 1 - side);
      }
      if (moved >= kTurn) {
        again_.push_back({&r, side});
        return true;
      }
      if (f.piped()) {
        const ssize_t n = ::splice(f.from, nullptr, f.pipeIn, nullptr, kPipeRoom,
                                   SPLICE_F_NONBLOCK | SPLICE_F_MOVE);
        if (n > 0) {
          f.held = static_cast<std::size_t>(n);
          f.splicedOnce = true;
          f.lastMoved = relayClock::now();
          continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return true;
        if ((errno == EINVAL || errno == ENOSYS) && !f.splicedOnce) {
          // These sockets cannot be spliced: copy from now on.
          closePipe(f);
          f.spliceable = false;
          continue;
        }
        return false;
      }
      const ssize_t n = ::recv(f.from, scratch_.get(), kReadSize, 0);
      if (n == 0) return false;
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN;
      }
      if (!give(f, static_cast<std::size_t>(n))) return false;
      moved += static_cast<std::size_t>(n);
      if (static_cast<std::size_t>(n) == kReadSize) {
        if (f.spliceable && !f.piped()) openPipe(f);
      } else if (shortReadDrains && f.held == 0) {
        return true;
      }
    }
  }

  // From now on fd[i] wakes the relay also when it can take bytes again. A
  // socket that became writable before the change wakes it at once.
  bool watchWrites(relay& r, int i) {
    if (r.writeWatched[i]) return true;
    epoll_event ev{};
    ev.events = kReadEvents | EPOLLOUT;
    ev.data.u64 = reinterpret_cast<std::uintptr_t>(&r) | static_cast<std::uint64_t>(i);
    if (::epoll_ctl(ep_, EPOLL_CTL_MOD, r.fd[i], &ev) != 0) return false;
    r.writeWatched[i] = true;
    return true;
  }

  // Writes out what the direction holds, as far as its writer takes it.
  static bool flush(flow& f) {
    while (f.held > 0) {
      const ssize_t n = f.rest ? ::send(f.to, f.rest.get() + f.restAt, f.held, MSG_NOSIGNAL)
                               : ::splice(f.pipeOut, nullptr, f.to, nullptr, f.held,
                                          SPLICE_F_NONBLOCK | SPLICE_F_MOVE);
      if (n > 0) {
        f.held -= static_cast<std::size_t>(n);
        if (f.rest) {
          f.restAt += static_cast<std::size_t>(n);
          if (f.held == 0) f.rest.reset();
        } else {
          f.lastMoved = relayClock::now();
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && errno == EAGAIN;
    }
    return true;
  }

  // Sends `n` bytes of the scratch buffer; what the writer does not take
  // now waits in a buffer of the direction's own.
  bool give(flow& f, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t w = ::send(f.to, scratch_.get() + done, n - done, MSG_NOSIGNAL);
      if (w > 0) {
        done += static_cast<std::size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && errno == EAGAIN) break;
      return false;
    }
    if (done < n) {
      f.rest = std::make_unique_for_overwrite<char[]>(n - done);
      std::memcpy(f.rest.get(), scratch_.get() + done, n - done);
      f.restAt = 0;
      f.held = n - done;
    }
    return true;
  }

  void openPipe(flow& f) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;  // out of descriptors: copy on
    // The kernel keeps its default size when this is refused, which works too.
    (void)::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(kPipeRoom));
    f.pipeOut = fds[0];
    f.pipeIn = fds[1];
    f.lastMoved = relayClock::now();
    if (piped_ == nullptr) nextSweep_ = f.lastMoved + kSweep;
    f.nextPiped = piped_;
    if (piped_ != nullptr) piped_->prevPiped = &f;
    piped_ = &f;
  }

  void closePipe(flow& f) {
    ::close(f.pipeIn);
    ::close(f.pipeOut);
    f.pipeIn = f.pipeOut = -1;
    f.held = 0;
    if (f.prevPiped != nullptr) f.prevPiped->nextPiped = f.nextPiped;
    if (f.nextPiped != nullptr) f.nextPiped->prevPiped = f.prevPiped;
    if (piped_ == &f) piped_ = f.nextPiped;
    f.prevPiped = f.nextPiped = nullptr;
  }

  // Gives back the pipes of directions that hold nothing and fell silent.
  void sweep() {
    const auto now = relayClock::now();
    for (flow* f = piped_; f != nullptr;) {
      flow* next = f->nextPiped;
      if (f->held == 0 && now - f->lastMoved >= kPipeIdle) closePipe(*f);
      f = next;
    }
    nextSweep_ = now + kSweep;
  }

  void end(relay& r) {
    r.ended = true;
    r.owner->leave(&r);  // from here on a cut no longer touches its sockets
    for (flow& f : r.flows) {
      if (f.piped()) closePipe(f);
      f.rest.reset();
    }
    for (int fd : r.fd) {
      // Taken out by hand: a child between its fork and its exec still holds
      // the socket, and the set would go on waking for it after the close.
      (void)::epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
      ::close(fd);
    }
    dead_.push_back(&r);
  }

  void bury() {
    if (dead_.empty()) return;
    std::erase_if(again_, [](const turn& t) { return t.r->ended; });
    for (relay* r : dead_) delete r;
    const std::size_t n = live_.fetch_sub(dead_.size(), std::memory_order_relaxed) - dead_.size();
    dead_.clear();
    std::size_t peak = peak_.load(std::memory_order_relaxed);
    if (peak < kWorthReturning || n > peak / 4) return;
    if (peak_.compare_exchange_strong(peak, n, std::memory_order_relaxed)) releaseFreeMemory();
  }

  const int ep_;
  // Everything below is the relay thread's alone.
  std::unique_ptr<char[]> scratch_;  // a copy's bytes between its read and its write
  flow* piped_ = nullptr;            // the directions holding a pipe
  relayClock::time_point nextSweep_;
  std::vector<relay*> dead_;  // ended in this batch, freed after it
  struct turn {
    relay* r;
    int side;
  };
  std::vector<turn> again_;  // to go on with in the next round
  std::vector<turn> turns_;  // the round being gone on with

  std::atomic<std::size_t> live_{0};
  std::atomic<std::size_t> peak_{0};
};

void group::adopt(std::uint64_t ticket, nativeHandle a, nativeHandle b) {
  auto* r = new relay;
  r->fd[0] = static_cast<int>(a);
  r->fd[1] = static_cast<int>(b);
  for (int i = 0; i < 2; ++i) {
    r->flows[i].from = r->fd[i];
    r->flows[i].to = r->fd[1 - i];
  }
  r->owner = roster_;
  if (roster_->join(r, ticket, [&] { return loop_.watch(r); })) return;
  ::close(r->fd[0]);
  ::close(r->fd[1]);
  delete r;
}

loop* theLoop() {
  // Never destroyed: relays may end during the process's own exit. Tried
  // again while it cannot be had (out of descriptors).
  static std::mutex mu;
  static loop* l = nullptr;
  std::lock_guard lk(mu);
  if (l == nullptr) l = loop::start();
  return l;
}

}  // namespace

std::shared_ptr<relayGroup> newRelayGroup() {
  loop* l = theLoop();
  if (l == nullptr) return nullptr;
  return std::make_shared<group>(*l);
}

}  // namespace tolm::platform
