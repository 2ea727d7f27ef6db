// How often the "still running in the background" hint may appear: in two
// runs of the program, ever. The count lives in the file "tray-hint".
#pragma once

#include <filesystem>

namespace tolm::shell {

// Reads the count in `dataDir`/tray-hint (unreadable or not a number counts
// as 0). Above 1: false. Otherwise writes the count + 1 back (creating the
// folder when needed) and answers true.
bool hintBudget(const std::filesystem::path& dataDir);

}  // namespace tolm::shell
