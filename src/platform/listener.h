// Options of a TCP listener of ours, set between open and bind.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace tolm::platform {

// Linux: SO_REUSEADDR, so a port whose last connections still wait in
// TIME_WAIT can be listened on again at once. Windows: SO_EXCLUSIVEADDRUSE,
// since SO_REUSEADDR there would let another process bind the same port
// over ours (and TIME_WAIT never keeps a listener off there).
boost::system::error_code ownPort(boost::asio::ip::tcp::acceptor& ln);

}  // namespace tolm::platform
