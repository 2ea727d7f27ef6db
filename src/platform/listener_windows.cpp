#include <winsock2.h>

#include "platform/listener.h"

namespace tolm::platform {

boost::system::error_code ownPort(boost::asio::ip::tcp::acceptor& ln) {
  BOOL on = TRUE;
  if (::setsockopt(ln.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    return {::WSAGetLastError(), boost::system::system_category()};
  }
  return {};
}

}  // namespace tolm::platform
