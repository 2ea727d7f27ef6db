// Errors of network and process waits, worded the way the rest of the program
// recognises them: a passed limit says "i/o timeout" (code kTimeout), a fired
// stop signal "context canceled" (code kStopped), a closed peer "EOF" (code
// kEOF); other system errors carry the system's text, starting in lower case,
// such as "connection refused".
#pragma once

#include <boost/system/error_code.hpp>
#include <string_view>

#include "base/error.h"

namespace tolm {

inline constexpr std::string_view kTimeout = "timeout";
inline constexpr std::string_view kStopped = "stopped";
inline constexpr std::string_view kEOF = "eof";

error netError(const boost::system::error_code& ec);
error timeoutError();
error stoppedError();

}  // namespace tolm
