/*
 * Maps Boost error codes and the program's own wait outcomes to error values; those callers need
 * to tell apart carry a code, the others only text.
 */
#include "base/neterr.h"

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <cctype>
#include <string>

namespace tolm {

error netError(const boost::system::error_code& ec) {
  // Asio and Beast report a closed connection differently, even in mid-message; all three codes
  // become one.
  if (ec == boost::asio::error::eof || ec == boost::beast::http::error::end_of_stream ||
      ec == boost::beast::http::error::partial_message) {
    return error::coded(std::string(kEOF), "EOF");
  }
  if (ec == boost::asio::error::timed_out) return timeoutError();
  std::string text = ec.message();
  // std::tolower is undefined for negative values, hence the cast.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return error(std::move(text));
}

error timeoutError() {
  return error::coded(std::string(kTimeout), "i/o timeout");
}

error stoppedError() {
  return error::coded(std::string(kStopped), "context canceled");
}

}  // namespace tolm
