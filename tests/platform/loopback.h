// A listening TCP socket on a free loopback port, for the socket tests.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/sys_linux.h"

namespace tolm::platform {

struct loopbackListener {
  sys::fd ln{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  sockaddr_in at{};  // where it listens

  loopbackListener() {
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    EXPECT_EQ(::bind(ln.get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    EXPECT_EQ(::listen(ln.get(), 4), 0);
    EXPECT_EQ(::getsockname(ln.get(), reinterpret_cast<sockaddr*>(&at), &len), 0);
  }
};

}  // namespace tolm::platform
