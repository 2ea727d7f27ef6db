// Windows gives no descriptor for a process's end that an Asio loop could
// wait on through the child object, so a thread waits.
#include <thread>
#include <utility>

#include "platform/childexit.h"

namespace tolm::platform {

void onChildExit(const boost::asio::any_io_executor&, child c, std::function<void()> ended) {
  std::thread([c = std::move(c), ended = std::move(ended)]() mutable {
    c.wait();
    ended();
  }).detach();
}

}  // namespace tolm::platform
