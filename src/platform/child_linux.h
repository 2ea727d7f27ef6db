// Internal: starting a program that may outlive us.
#pragma once

#include "platform/platform.h"

namespace tolm::platform::sys {

// Starts `cmd` like start(), but the program keeps running when we end (for
// programs we hand work to, such as a file manager). Nobody waits for it; it
// is reaped in the background.
status startDetached(command cmd);

// The first executable regular file called `name` in the directories of
// $PATH, or empty. Empty entries of $PATH are skipped.
fs::path findOnPath(std::string_view name);

// True for an existing regular file that we may execute.
bool isExecutable(const fs::path& p);

}  // namespace tolm::platform::sys
