#include "platform/listener.h"

namespace tolm::platform {

boost::system::error_code ownPort(boost::asio::ip::tcp::acceptor& ln) {
  boost::system::error_code ec;
  ln.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
  return ec;
}

}  // namespace tolm::platform
