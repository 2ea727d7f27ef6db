// The words the split page shows for a profile: whether an action may go on
// (extReady) and the state of the profile's card (cardState).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "split/chrome/extrecords.h"

namespace tolm::split {

// No error when the extension state is "ok"; otherwise the sentence that stops
// the action, with the profile's display name in it.
status extReady(std::string_view name, std::string_view state);

// The card's state: "none", "wrong_ext", "extra_ext", "need_ext", "ext_off",
// "connecting", "ext_unknown", "down", "ok" or "idle".
//   exitState: State of the bound exit; empty when not bound, "off" when the
//   exit has no runner.
//   hello: time of the profile's last hello, if any; helloFromBound: it came
//   through the bound exit's gate.
//   changed: the profile's last change, if any.
std::string cardState(std::string_view exitState, std::string_view extState,
                      std::optional<extTime> hello, bool helloFromBound,
                      std::optional<extTime> changed, extTime now);

}  // namespace tolm::split
