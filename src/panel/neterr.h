// Errors of the panel connection's network waits, worded as the rest of the
// program words them: a passed limit "i/o timeout" (code kTimeout), a fired
// stop signal "context canceled" (code kStopped), a closed peer "EOF", other
// system errors in the system's words in lower case ("connection refused").
#pragma once

#include <boost/system/error_code.hpp>
#include <string_view>

#include "base/error.h"

namespace tolm::panel {

inline constexpr std::string_view kTimeout = "timeout";
inline constexpr std::string_view kStopped = "stopped";

error netError(const boost::system::error_code& ec);
error timeoutError();
error stoppedError();

}  // namespace tolm::panel
