// Display names of exits, landings and browsers: the cleaning rule, the
// numbering of a taken name, and comparison without regard to case.
//
// Names are UTF-8 and are counted in characters (code points), never bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolm::split {

// Every caller limits names to this many characters.
inline constexpr std::size_t kNameMax = 24;

// The name trimmed of white space, or an error when it is empty, longer than
// `max` characters, or holds a control character (C0, DEL or C1).
result<std::string> cleanName(std::string_view text, std::size_t max);

// `base` trimmed and cut to 24 characters when free; otherwise its first 20
// characters followed by " 2", " 3", ... whichever `taken` rejects first.
// REQUIRES: `taken` rejects some candidate (it is a test over a finite set).
std::string uniqueName(std::string_view base, const std::function<bool(const std::string&)>& taken);

// True when the names are equal under Unicode full case folding, so "Tokyo",
// "TOKYO" and "tokyo" are one name, and so are "Straße" and "STRASSE".
bool sameName(std::string_view a, std::string_view b);

}  // namespace tolm::split
