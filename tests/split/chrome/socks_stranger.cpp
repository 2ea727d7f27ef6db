/*
 * Runs a loopback server that serves two kinds of client on one port. A SOCKS5 client has its
 * requested host and port recorded and is then relayed to that port on loopback, whatever the host
 * was; any other client is counted and answered as reply_ says. start() launches the accepting
 * thread, which gives each connection a thread of its own. mu_ guards the open sockets, the
 * threads and the recorded targets, and stop() shuts the sockets down to wake blocked threads
 * before it joins them.
 */
#include "split/chrome/socks_stranger.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace tolm::split::testing {

namespace {

// Loops because recv may deliver fewer bytes than asked for. A length of 0 succeeds at once.
bool readAll(int fd, void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool writeAll(int fd, const void* buf, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(buf);
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE could end the
    // whole process.
    ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

int connectLoopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

SocksStranger::SocksStranger(httpReply reply, std::string text)
    : reply_(reply), text_(std::move(text)) {}

SocksStranger::~SocksStranger() {
  stop();
}

bool SocksStranger::start(std::uint16_t port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 64) != 0) {
    ::close(listener_);
    // Back to -1, so that stop() and the destructor have nothing to do after a failed start.
    listener_ = -1;
    return false;
  }
  port_ = port;
  stopping_ = false;
  acceptor_ = std::thread([this] { acceptLoop(); });
  return true;
}

void SocksStranger::stop() {
  if (listener_ < 0) return;
  // Set before the shutdown, so that the accepting thread, once woken, sees it and returns instead
  // of trying again.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listener_);
  listener_ = -1;
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(mu_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    // The threads are joined outside the lock, because each needs mu_ to remove its socket before
    // it ends; joining under the lock would deadlock.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

std::vector<std::string> SocksStranger::connects() const {
  std::lock_guard lk(mu_);
  return connects_;
}

void SocksStranger::acceptLoop() {
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard lk(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_.push_back(fd);
    threads_.emplace_back([this, fd] {
      serve(fd);
      std::lock_guard lk(mu_);
      // Removed and closed under one lock, so stop() cannot shut down a descriptor number that is
      // already closed and perhaps in use again.
      open_.erase(std::find(open_.begin(), open_.end(), fd));
      ::close(fd);
    });
  }
}

void SocksStranger::serve(int fd) {
  unsigned char first = 0;
  // Only peeks, so the byte that tells the protocols apart is still there for socks() to read.
  if (::recv(fd, &first, 1, MSG_PEEK) != 1) return;
  if (first == 0x05) return socks(fd);
  ++http_;
  if (reply_ == httpReply::text) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
    writeAll(fd, text_.data(), text_.size());
  } else if (reply_ == httpReply::hold) {
    char buf[4096];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }
}

void SocksStranger::socks(int fd) {
  unsigned char hello[2];
  if (!readAll(fd, hello, 2)) return;
  std::string methods(hello[1], '\0');
  if (!readAll(fd, methods.data(), methods.size())) return;
  const unsigned char noAuth[] = {0x05, 0x00};
  if (!writeAll(fd, noAuth, 2)) return;

  unsigned char req[4];
  if (!readAll(fd, req, 4) || req[1] != 0x01) return;
  std::string host;
  if (req[3] == 0x03) {
    unsigned char len = 0;
    if (!readAll(fd, &len, 1)) return;
    host.resize(len);
    if (!readAll(fd, host.data(), len)) return;
  } else {
    const int size = req[3] == 0x01 ? 4 : 16;
    unsigned char addr[16];
    if (!readAll(fd, addr, size)) return;
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(size == 4 ? AF_INET : AF_INET6, addr, text, sizeof text);
    host = text;
  }
  unsigned char portBytes[2];
  if (!readAll(fd, portBytes, 2)) return;
  // The port comes high byte first: 0x01 0xBB gives 1 * 256 + 187 = 443.
  const std::uint16_t port = static_cast<std::uint16_t>(portBytes[0] << 8 | portBytes[1]);
  {
    std::lock_guard lk(mu_);
    connects_.push_back(host + ":" + std::to_string(port));
  }
  int target = connectLoopback(port);
  const unsigned char ok[] = {0x05, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
  const unsigned char refused[] = {0x05, 0x05, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
  if (target < 0) {
    writeAll(fd, refused, sizeof refused);
    return;
  }
  {
    std::lock_guard lk(mu_);
    // Listed so that stop() can shut down this side too and wake the relay.
    open_.push_back(target);
  }
  if (writeAll(fd, ok, sizeof ok)) relay(fd, target);
  std::lock_guard lk(mu_);
  open_.erase(std::find(open_.begin(), open_.end(), target));
  ::close(target);
}

void SocksStranger::relay(int a, int b) {
  pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buf[16384];
  for (;;) {
    if (::poll(p, 2, -1) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
      // The end of either side ends the relay for both.
      if (n <= 0 || !writeAll(p[1 - i].fd, buf, static_cast<std::size_t>(n))) return;
    }
  }
}

}  // namespace tolm::split::testing
