// The checks every edit of the split configuration passes, and the choice of a
// gate port for a new exit. The configuration is only read.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "split/config/records.h"

namespace tolm::split {

// The gate ports of exits: 99 ports, both ends included.
inline constexpr int kGatePortFirst = 18401;
inline constexpr int kGatePortLast = 18499;

// The exit cleaned (trimmed name and host, normalized Expect) or the first
// failing check. An exit with an ID must exist and keeps its stored Port; a
// new one (empty ID) comes back with Port 0 and Enabled true.
result<splitExit> validateExit(const splitConfig& c, splitExit e);

// A landing from the fields the user typed; `password` is plain text, possibly
// empty. The result carries only ID, Name, Addr, Port, User and the stored
// PassEnc that stays valid (kept for an edit without a new password, cleared
// without a user); the caller protects a new password itself.
result<splitLanding> validateLanding(const splitConfig& c, std::string_view id,
                                     std::string_view name, std::string_view addr, int port,
                                     std::string_view user, std::string_view password);

// The lowest gate port that no exit holds and `free` accepts. Ports held by
// exits are never probed.
result<int> pickPort(const splitConfig& c, const std::function<bool(int)>& free);

}  // namespace tolm::split
