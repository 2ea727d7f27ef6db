/*
 * Asks the gsettings program for the colour scheme and compares its output; a failed start or a
 * non-zero exit gives nullopt rather than false.
 */
#include <chrono>

#include "base/stop.h"
#include "base/text.h"
#include "platform/platform.h"
#include "shell/start/background.h"

namespace tolm::shell {

bool colorSchemeIsLight(std::string_view gsettingsOutput) {
  // gsettings prints a string in single quotes, followed by a newline, so the quotes belong to the
  // comparison.
  return trimSpace(gsettingsOutput) == "'prefer-light'";
}

std::optional<bool> systemPrefersLight() {
  // A settings daemon that does not answer must not hold up the start.
  using namespace std::chrono_literals;
  platform::command cmd =
      platform::hiddenCmd(stopSignal().childFor(3s), "gsettings",
                          {"get", "org.gnome.desktop.interface", "color-scheme"});
  cmd.out = platform::outputTo::captured();
  auto started = platform::start(std::move(cmd));
  if (!started.ok()) return std::nullopt;
  if (started->wait() != 0) return std::nullopt;
  return colorSchemeIsLight(started->output());
}

}  // namespace tolm::shell
