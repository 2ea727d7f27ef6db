// The web view's first background colour, chosen before any page exists so
// that the window does not flash in the wrong colour.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolm::shell {

inline constexpr std::string_view darkBackground = "FF0B0D17";
inline constexpr std::string_view lightBackground = "FFF4F5FB";

// Whether the desktop prefers a light look; nullopt when it cannot tell.
using lightPreference = std::function<std::optional<bool>()>;

// The colour for `theme` as 8 hexadecimal digits, alpha first. "system" asks
// `prefersLight` and is light only on a definite yes; any other theme but
// "light" is dark.
std::string startupBackground(std::string_view theme, const lightPreference& prefersLight);
std::string startupBackground(std::string_view theme);

// The desktop's colour-scheme preference (GSettings
// org.gnome.desktop.interface color-scheme): true for 'prefer-light', false
// for any other value, nullopt when it cannot be read. Blocks for at most a
// few seconds.
std::optional<bool> systemPrefersLight();

// Reads the output of `gsettings get ... color-scheme`.
bool colorSchemeIsLight(std::string_view gsettingsOutput);

}  // namespace tolm::shell
