// hopSpare: one connection into the gate's forward, opened and greeted before
// a browser needs it, so that a browser's set-up does not wait for that
// round trip. Only for a hop without a landing whose forward is on this
// machine: the forward answers the greeting itself and nothing leaves the
// machine, so a waiting spare costs the forward one socket. A landing would
// see a connection held open on it.
//
// The spare is a plain socket that no executor has seen: it is connected,
// greeted and checked without a wait (where the system lets a write follow
// a connect at once; elsewhere there is no spare), and a gate that relays on
// the relay thread hands it over as it is.
//
// A spare is made only for the hop the gate follows, after a browser's
// connection has passed through it, and is dropped as soon as the gate
// follows another hop or none, or when nobody took it for a second.
//
// Thread safety: every member may be called from any thread at once.
#pragma once

#include <memory>
#include <optional>

#include "platform/platform.h"
#include "split/net/hop.h"

namespace tolm::split {

class hopSpare {
 public:
  // `ex` makes the spares and runs their idle timer.
  explicit hopSpare(asio::any_io_executor ex);
  ~hopSpare();
  hopSpare(const hopSpare&) = delete;
  hopSpare& operator=(const hopSpare&) = delete;

  // The hop the gate passes through from now on (null: none). A spare of
  // another hop is closed.
  void follow(std::shared_ptr<const socksHop> hop);
  // Has a spare made through `hop` (soon, on the executor) unless there is
  // one, or `hop` is not the one followed.
  void want(const std::shared_ptr<const socksHop>& hop);

  struct taken {
    platform::plainSocket socket;  // greeted; the forward chose no authentication
    tcp protocol;
  };
  // The spare through `hop`, the hop followed, once its forward has chosen
  // no authentication and has neither ended it nor sent another byte; none
  // otherwise. A spare whose forward has not answered yet is kept for the
  // next browser; any other is closed.
  std::optional<taken> take(const std::shared_ptr<const socksHop>& hop);

  struct state;

 private:
  std::shared_ptr<state> s_;
};

}  // namespace tolm::split
