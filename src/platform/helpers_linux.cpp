#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/hex.h"
#include "platform/platform.h"
#include "platform/sys_linux.h"

namespace tolm::platform {

std::string randomBytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Without randomness no key, nonce or token is safe; stop here.
      std::perror("getrandom");
      std::abort();
    }
    got += static_cast<std::size_t>(r);
  }
  return out;
}

std::string randomHex(std::size_t n) {
  return lowerHex(randomBytes(n));
}

bool portFree(int port) {
  if (port <= 0 || port > 65535) return false;
  sys::fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) return false;
  // The program's own listeners reuse addresses, so connections of a closed
  // listener still in TIME_WAIT do not make its port busy. A port that another
  // socket listens on stays refused.
  int on = 1;
  ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  return ::listen(s.get(), 1) == 0;
}

std::vector<std::string> programArgs(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

std::tm localTime(std::time_t t) {
  std::tm out{};
  ::localtime_r(&t, &out);
  return out;
}

}  // namespace tolm::platform
