// Waiting for a child's end beside an Asio event loop.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>

#include "platform/platform.h"

namespace tolm::platform {

// Reaps `c` once it has ended, then calls `ended` once. Where the system
// hands out a descriptor for a process's end (Linux's pidfd) the event loop
// of `ex` waits on it and calls `ended` there; otherwise (Windows, or no
// descriptor) a thread of its own waits and calls it.
void onChildExit(const boost::asio::any_io_executor& ex, child c, std::function<void()> ended);

}  // namespace tolm::platform
