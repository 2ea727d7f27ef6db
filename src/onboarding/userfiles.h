// Writing the user's own files (the SSH configuration, known_hosts) in place:
// the file keeps its inode, owner, mode and links; a new one is made 0600.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tolm::onboarding {

// Truncates and rewrites the file at `path`, creating it (0600) when missing.
// The first error of open, write or close is returned.
status writeInPlace(const std::string& path, std::string_view bytes);
// Appends `line` and LF, first an LF when the file does not end with one;
// creates the file (0600) when missing.
status appendLine(const std::string& path, std::string_view line);
// Removes the first line equal to `line` (ignoring its CR LF or LF); nothing
// is written when there is none.
status removeLine(const std::string& path, std::string_view line);

}  // namespace tolm::onboarding
