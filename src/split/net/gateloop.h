// The gates' own event loop: one thread that runs the accepts, greetings and
// chain set-ups of every gate, so that their steps never wait for one
// another. Once set up, a relay moves to the system's relay thread (on
// Windows it stays here), so that a relayed chunk wakes no thread but that
// one. Work that may wait on
// anything but a gate's sockets (the runners' checks, ssh, files) stays on
// the program's shared threads.
//
// Thread safety: gateLoop() may be called from any thread; the loop starts
// with the first call and runs until the process ends.
#pragma once

#include <boost/asio/io_context.hpp>

namespace tolm::split {

boost::asio::io_context& gateLoop();

}  // namespace tolm::split
