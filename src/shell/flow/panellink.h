// The address the window opens for the panel. Pure and thread-safe.
#pragma once

#include <string>

namespace tolm::shell {

// `address` with `path` resolved against it when the path is the panel's root
// or one of its administration views ("/" or "/admin#<view>"; any other path
// is ignored), and with the query parameter tolm_theme set to `theme` when
// that is "dark" or "light" (the query is then written in key order). An
// address that does not parse comes back unchanged.
std::string panelLink(const std::string& address, const std::string& path,
                      const std::string& theme);

// `address` as the user knows it: without the tolm_theme parameter that
// panelLink adds (and without an empty query left behind).
std::string shownAddress(const std::string& address);

}  // namespace tolm::shell
