// Starting with Windows: the string value "TolmVPS" in the current user's
// key Software\Microsoft\Windows\CurrentVersion\Run, which runs this program
// hidden in the tray (" -background"). The Linux edition keeps an XDG
// autostart entry instead (shell/tray/autostart.h).
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace tolm::platform {

// True when the key opens for reading and has a string value "TolmVPS".
bool autostartOn();

// On sets the value to autostartCommand() of this program's own executable;
// off deletes it (a value that does not exist counts as success). Errors of
// opening, of finding the executable, of writing or deleting are returned.
status setAutostart(bool on);

// The value for `exe`: the quoted path and " -background".
std::wstring autostartCommand(const std::filesystem::path& exe);

}  // namespace tolm::platform
