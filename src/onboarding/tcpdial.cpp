#include "onboarding/tcpdial.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "base/text.h"
#include "ssh/knownhosts.h"

namespace tolm::onboarding {

namespace asio = boost::asio;
using asio::ip::tcp;

struct tcpConn::impl {
  asio::io_context io;
  tcp::socket sock{io};
  std::string remote;
  bool released = false;
};

tcpConn::tcpConn(std::unique_ptr<impl> p) : p_(std::move(p)) {}
tcpConn::~tcpConn() = default;

int tcpConn::fd() const {
  return p_->sock.native_handle();
}
const std::string& tcpConn::remoteAddr() const {
  return p_->remote;
}

void tcpConn::shutdown() {
  boost::system::error_code ec;
  if (!p_->released) p_->sock.shutdown(tcp::socket::shutdown_both, ec);
}

int tcpConn::release() {
  boost::system::error_code ec;
  p_->released = true;
  return p_->sock.release(ec);
}

result<std::unique_ptr<tcpConn>> dialTCP(const stopSignal& stop, std::string_view host, int port,
                                         std::chrono::milliseconds limit) {
  auto p = std::make_unique<tcpConn::impl>();
  tcp::resolver resolver(p->io);
  const std::string addr = ssh::hostAddr(host, port);
  const stopSignal bound = stop.childFor(limit);
  boost::system::error_code resolveErr, connectErr;

  resolver.async_resolve(std::string(host), std::to_string(port),
                         [&](const boost::system::error_code& ec, tcp::resolver::results_type r) {
                           if (ec) {
                             resolveErr = ec;
                             return;
                           }
                           asio::async_connect(p->sock, r,
                                               [&](const boost::system::error_code& e,
                                                   const tcp::endpoint&) { connectErr = e; });
                         });
  {
    // Declared after everything it touches, so it is unregistered first.
    stopSignal::callback onStop = bound.onStop([&] {
      asio::post(p->io, [&] {
        boost::system::error_code ignored;
        resolver.cancel();
        p->sock.close(ignored);
      });
    });
    p->io.run();
  }
  if (bound.stopped() && (resolveErr || connectErr || !p->sock.is_open())) {
    return error("dial tcp " + addr + ": i/o timeout");
  }
  if (resolveErr) return error("lookup " + std::string(host) + ": no such host");
  if (connectErr) return error("dial tcp " + addr + ": " + lowerAscii(connectErr.message()));

  boost::system::error_code ec;
  const tcp::endpoint peer = p->sock.remote_endpoint(ec);
  if (ec) return error("dial tcp " + addr + ": " + lowerAscii(ec.message()));
  p->remote = ssh::hostAddr(peer.address().to_string(), peer.port());
  p->io.restart();
  return std::make_unique<tcpConn>(std::move(p));
}

}  // namespace tolm::onboarding
