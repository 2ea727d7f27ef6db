// The split routing's exit detection behind the pipeline's exitProbe: a
// SOCKS5 hop to the forward's port, detectExit, lookupGeo and the place names.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>

#include "onboarding/exitprobe.h"
#include "split/detect.h"
#include "split/forward.h"
#include "split/geolookup.h"

namespace tolm::onboarding::testing {

// Lets the add pipeline look at an exit through the real split-routing code. A local port becomes
// a SOCKS hop, the hop goes into a coroutine, and runOn() drives that to its end on a private
// io_context, so callers get plain blocking calls that share no state.
class splitExits : public exitProbe {
 public:
  result<int> freeLocalPort() override { return split::freeLocalPort(); }
  result<std::vector<std::string>> detect(const stopSignal& stop, int port) override {
    return runOn(split::detectExit(stop, hopAt(port)));
  }
  result<exitPlace> locate(const stopSignal& stop, int port) override {
    result<split::geoInfo> g = runOn(split::lookupGeo(stop, hopAt(port)));
    if (!g) return g.err();
    return exitPlace{g->CC, g->City};
  }
  std::string place(const exitPlace& at) const override {
    return split::geoInfo{at.CC, at.City}.place();
  }

 private:
  static std::shared_ptr<const split::socksHop> hopAt(int port) {
    return std::make_shared<const split::socksHop>(
        split::socksHop{"127.0.0.1:" + std::to_string(port), nullptr});
  }
  template <class T>
  static boost::asio::awaitable<void> keep(std::optional<T>& out, boost::asio::awaitable<T> task) {
    out.emplace(co_await std::move(task));
  }
  template <class T>
  static T runOn(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    std::optional<T> out;
    // A rethrown exception leaves io.run() and so reaches the caller of runOn(), before the empty
    // `out` is read.
    boost::asio::co_spawn(io, keep(out, std::move(task)), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    io.run();
    // run() returns when the coroutine has finished, so `out` is filled here.
    return std::move(*out);
  }
};

}  // namespace tolm::onboarding::testing
