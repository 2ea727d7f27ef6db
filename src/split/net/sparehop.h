// hopSpare: one connection into the gate's forward, opened and greeted before
// a browser needs it, so that a browser's set-up does not wait for that
// round trip. Only for a hop without a landing: the forward answers the
// greeting itself and nothing leaves the machine, so a waiting spare costs
// the forward one socket. A landing would see a connection held open on it.
//
// A spare is made only for the hop the gate follows, after a browser's
// connection has passed through it, and is dropped as soon as the gate
// follows another hop or none.
//
// Thread safety: every member may be called from any thread at once.
#pragma once

#include <memory>
#include <optional>

#include "split/net/hop.h"

namespace tolm::split {

class hopSpare {
 public:
  // `ex` runs the opening; the spare's socket belongs to it.
  explicit hopSpare(asio::any_io_executor ex);
  ~hopSpare();
  hopSpare(const hopSpare&) = delete;
  hopSpare& operator=(const hopSpare&) = delete;

  // The hop the gate passes through from now on (null: none). A spare of
  // another hop is closed, and one on its way is ended.
  void follow(std::shared_ptr<const socksHop> hop);
  // Starts a spare through `hop` unless one is ready or on its way, or `hop`
  // is not the one followed.
  void want(const std::shared_ptr<const socksHop>& hop);
  // The ready spare through `hop`, the hop followed, when its forward has
  // neither ended it nor sent a byte on it; none otherwise.
  std::optional<tcp::socket> take(const std::shared_ptr<const socksHop>& hop);

  struct state;

 private:
  std::shared_ptr<state> s_;
};

}  // namespace tolm::split
