/*
 * Makes non-blocking TCP sockets on Winsock and moves bytes through them, one call at a time with
 * no waiting. Errors are read from WSAGetLastError right after the failing call, and a full or
 * empty buffer is reported apart from a real failure.
 */
#include <winsock2.h>

#include "platform/platform.h"

namespace tolm::platform {

plainSocket::~plainSocket() {
  if (h_ != kNone) ::closesocket(static_cast<SOCKET>(h_));
}

plainSocket newStreamSocket(bool ipv6) {
  // Overlapped, so that the socket can join a completion port later.
  const SOCKET s = ::WSASocketW(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return {};
  // From here `p` owns the socket, so the early return below closes it.
  plainSocket p(static_cast<nativeHandle>(s));
  u_long on = 1;
  if (::ioctlsocket(s, FIONBIO, &on) != 0) return {};
  return p;
}

bool quietSocket(nativeHandle s) {
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(s);
  p.events = POLLRDNORM;
  // A zero timeout only samples the state. WSAPoll also reports hang-ups and errors that were not
  // asked for, and returns SOCKET_ERROR on failure, so just 0 means quiet.
  return ::WSAPoll(&p, 1, 0) == 0;
}

bool writesWaitForConnect() {
  // A send on a socket whose connect is under way fails with WSAENOTCONN.
  return false;
}

bool connectNow(nativeHandle s, const void* addr, std::size_t len) {
  // A non-blocking connect normally ends in WSAEWOULDBLOCK, which means it is under way.
  return ::connect(static_cast<SOCKET>(s), static_cast<const sockaddr*>(addr),
                   static_cast<int>(len)) == 0 ||
         ::WSAGetLastError() == WSAEWOULDBLOCK;
}

namespace {

nowResult outcome(int n) {
  if (n != SOCKET_ERROR) return {static_cast<std::size_t>(n), false, false};
  const int e = ::WSAGetLastError();
  if (e == WSAEWOULDBLOCK) return {0, true, false};
  return {0, false, true};
}

}  // namespace

nowResult sendNow(nativeHandle s, const void* data, std::size_t len) {
  return outcome(
      ::send(static_cast<SOCKET>(s), static_cast<const char*>(data), static_cast<int>(len), 0));
}

nowResult receiveNow(nativeHandle s, void* data, std::size_t len) {
  return outcome(
      ::recv(static_cast<SOCKET>(s), static_cast<char*>(data), static_cast<int>(len), 0));
}

// Windows raises no SIGPIPE; a send to a closed connection just returns an error.
void ignoreBrokenPipes() {}

}  // namespace tolm::platform
