// A listener of ours keeps its port: another socket, even one that asks to
// reuse addresses, cannot bind it while ours listens.
#include "platform/listener.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace tolm::platform {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TEST(ownPort, noSecondListenerOnTheSamePort) {
  asio::io_context io;
  tcp::acceptor ours(io);
  const tcp::endpoint any(asio::ip::make_address_v4("127.0.0.1"), 0);
  boost::system::error_code ec;
  ours.open(any.protocol(), ec);
  ASSERT_FALSE(ec);
  ASSERT_FALSE(ownPort(ours));
  ours.bind(any, ec);
  ASSERT_FALSE(ec) << ec.message();
  ours.listen(asio::socket_base::max_listen_connections, ec);
  ASSERT_FALSE(ec) << ec.message();
  const tcp::endpoint taken = ours.local_endpoint();

  tcp::acceptor other(io);
  other.open(taken.protocol(), ec);
  ASSERT_FALSE(ec);
  other.set_option(tcp::acceptor::reuse_address(true), ec);
  other.bind(taken, ec);
  EXPECT_TRUE(ec) << "a second socket bound port " << taken.port();
}

}  // namespace
}  // namespace tolm::platform
