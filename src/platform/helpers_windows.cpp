#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come first.
#include <bcrypt.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/hex.h"
#include "platform/platform.h"
#include "platform/sys_windows.h"

namespace tolm::platform {

std::string randomBytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(n - got, 1u << 30));
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + got),
                                          chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      // Without randomness no key, nonce or token is safe; stop here.
      std::fputs("BCryptGenRandom failed\n", stderr);
      std::abort();
    }
    got += chunk;
  }
  return out;
}

std::string randomHex(std::size_t n) {
  return lowerHex(randomBytes(n));
}

bool portFree(int port) {
  if (port <= 0 || port > 65535) return false;
  static std::once_flag started;
  std::call_once(started, [] {
    WSADATA d;
    ::WSAStartup(MAKEWORD(2, 2), &d);
  });
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return false;
  // No SO_REUSEADDR: on Windows it would let us bind over another program's
  // listener and call its port free. Exclusive use makes the probe strict.
  BOOL on = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(s, 1) == 0;
  ::closesocket(s);
  return ok;
}

bool runningAsRoot() {
  // Chrome's sandbox works for an administrator on Windows.
  return false;
}

std::vector<std::string> programArgs(int, char**) {
  int n = 0;
  wchar_t** w = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 1; w && i < n; ++i) out.push_back(sys::narrow(w[i]));
  if (w) ::LocalFree(w);
  return out;
}

std::tm localTime(std::time_t t) {
  std::tm out{};
  ::localtime_s(&out, &t);
  return out;
}

}  // namespace tolm::platform
