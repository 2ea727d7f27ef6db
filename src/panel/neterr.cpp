#include "panel/neterr.h"

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>

#include "base/text.h"

namespace tolm::panel {

error netError(const boost::system::error_code& ec) {
  if (ec == boost::asio::error::eof || ec == boost::beast::http::error::end_of_stream ||
      ec == boost::beast::http::error::partial_message) {
    return error::coded("eof", "EOF");
  }
  return error(lowerAscii(ec.message()));
}

error timeoutError() {
  return error::coded(std::string(kTimeout), "i/o timeout");
}

error stoppedError() {
  return error::coded(std::string(kStopped), "context canceled");
}

}  // namespace tolm::panel
