#include "split/exit/addexits.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <memory>
#include <optional>

#include "split/exit/detect.h"
#include "split/exit/forward.h"
#include "split/exit/geolookup.h"

namespace tolm::split {
namespace {

std::shared_ptr<const socksHop> hopAt(int port) {
  return std::make_shared<const socksHop>(socksHop{"127.0.0.1:" + std::to_string(port), nullptr});
}

template <class T>
boost::asio::awaitable<void> keep(std::optional<T>& out, boost::asio::awaitable<T> task) {
  out.emplace(co_await std::move(task));
}

// Runs a task to its end on a loop of its own.
template <class T>
T runHere(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(io, keep(out, std::move(task)), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  return std::move(*out);
}

}  // namespace

result<int> splitExits::freeLocalPort() {
  return split::freeLocalPort();
}

result<std::vector<std::string>> splitExits::detect(const stopSignal& stop, int port) {
  return runHere(detectExit(stop, hopAt(port)));
}

result<onboarding::exitPlace> splitExits::locate(const stopSignal& stop, int port) {
  result<geoInfo> g = runHere(lookupGeo(stop, hopAt(port)));
  if (!g) return g.err();
  return onboarding::exitPlace{g->CC, g->City};
}

std::string splitExits::place(const onboarding::exitPlace& at) const {
  return geoInfo{at.CC, at.City}.place();
}

}  // namespace tolm::split
