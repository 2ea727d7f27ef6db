// friendlyErr: the short message shown for a split error's raw text.
//
// For now it passes every text through unchanged; the table of short
// messages replaces this file.
#pragma once

#include <string>
#include <string_view>

namespace tolm::split {

std::string friendlyErr(std::string_view raw);

}  // namespace tolm::split
