// exitHint: the split page's one-line hint for an exit's status.
#pragma once

#include <string>

#include "split/net/exitstatus.h"

namespace tolm::split {

// Empty for "ok"; fixed texts for "off", "mismatch" and "starting"; every
// other state gives friendlyErr of the status message.
std::string exitHint(const exitStatus& s);

}  // namespace tolm::split
