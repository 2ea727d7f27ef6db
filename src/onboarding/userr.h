// userErr: an error meant for the user, with a message and a next-step hint.
//
// It is a tolm::error tagged kUserErr: `message` is the message (and the
// error's text), `hint` the hint. Wrapping keeps it recognisable, so a caller
// can tell a user-facing error from a raw library one.
#pragma once

#include <string>

#include "base/error.h"

namespace tolm::onboarding {

inline constexpr std::string_view kUserErr = "userErr";

// A userErr with `msg` and the hint `next` (may be empty).
inline error userErr(std::string msg, std::string next = {}) {
  error e(std::move(msg), std::move(next));
  e.code = std::string(kUserErr);
  return e;
}

// The userErr that `e` is or wraps, or nullptr.
inline const error* asUserErr(const error& e) {
  return e.find(kUserErr);
}

}  // namespace tolm::onboarding
