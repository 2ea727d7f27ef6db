// Starting with the desktop session: an XDG autostart entry
// ~/.config/autostart/TolmVPS.desktop that runs this program with -background.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace tolm::shell {

// The entry's path: platform::configHome()/autostart/TolmVPS.desktop.
std::filesystem::path autostartFile();

// True when the entry exists as a desktop entry the session would start:
// not Hidden=true, not X-GNOME-Autostart-enabled=false. The *At forms take the entry's path and the
// executable (for tests); the plain ones are what the program uses.
bool autostartOn();
bool autostartOnAt(const std::filesystem::path& file);

// On writes the entry for this program's own executable; off removes it (an
// entry that does not exist counts as success). Errors of creating the
// folder, finding the executable, writing or deleting are returned.
status setAutostart(bool on);
status setAutostartAt(bool on, const std::filesystem::path& file,
                      const result<std::filesystem::path>& exe);

// The entry's text for `exe`: its Exec is the quoted path and " -background".
std::string autostartEntry(const std::filesystem::path& exe);

}  // namespace tolm::shell
