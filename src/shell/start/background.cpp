/*
 * Picks one of two fixed colours by theme name, consulting the desktop only for "system"; an empty
 * `prefersLight` or a nullopt answer gives dark.
 */
#include "shell/start/background.h"

namespace tolm::shell {

std::string startupBackground(std::string_view theme, const lightPreference& prefersLight) {
  if (theme == "light") return std::string(lightBackground);
  if (theme == "system" && prefersLight && prefersLight().value_or(false)) {
    return std::string(lightBackground);
  }
  return std::string(darkBackground);
}

std::string startupBackground(std::string_view theme) {
  return startupBackground(theme, systemPrefersLight);
}

}  // namespace tolm::shell
