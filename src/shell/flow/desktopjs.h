// The desktop script that every document gets: it hides the raw bindings and
// hands the panel's pages the tolmDesktop object. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tolm::shell {

// The origin of a configured direct panel address as a browser writes it
// (lower-case scheme and host, default port left out); empty when there is
// no address or it does not parse.
std::string panelOrigin(std::string_view url);

// The carried pages/desktop.js with the origin of `url` and the theme
// ("dark" or "light", anything else as "system") written in as JSON texts.
// Empty when this build carries no desktop script.
std::string desktopJS(const std::string& url, const std::string& theme);
// The same over the given script text.
std::string desktopJSFrom(std::string_view script, const std::string& url,
                          const std::string& theme);

}  // namespace tolm::shell
