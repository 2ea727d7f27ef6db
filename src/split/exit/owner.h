// What an exit runner needs from its owner, the split manager: the program's
// life, the live configuration under the owner's lock, and the record of
// which profile uses which exit.
#pragma once

#include <functional>
#include <string>

#include "base/stop.h"
#include "split/config/records.h"

namespace tolm::split {

class exitOwner {
 public:
  virtual ~exitOwner() = default;

  // Fires when the program shuts down; every run derives from it.
  virtual stopSignal context() const = 0;
  // Calls `fn` with the live configuration while holding the owner's lock.
  // `fn` only reads and copies.
  virtual void withConfig(const std::function<void(const splitConfig&)>& fn) = 0;
  // A status request of the profile folder `profile` reached the gate of the
  // exit `exitID`. Called from the gate's connections, never with a lock of
  // the runner held.
  virtual void hello(const std::string& profile, const std::string& exitID) = 0;
};

}  // namespace tolm::split
