// Starting with Windows: the value "TolmVPS" under the current user's Run
// key, which runs this program hidden in the tray (-background).
//
// Thread safety: the functions keep no state; callable from any thread.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace tolm::shell {

// The key under HKEY_CURRENT_USER the program uses.
inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// True when the key opens for reading and has a string value "TolmVPS". The
// *In forms take the key (under HKEY_CURRENT_USER) and the executable, for
// tests; the plain ones are what the program uses.
bool autostartOn();
bool autostartOnIn(const std::string& key);

// On sets the value to autostartCommand of this program's executable; off
// deletes it (a value that does not exist counts as success). Errors of
// opening, of finding the executable, of writing or deleting are returned.
status setAutostart(bool on);
status setAutostartIn(bool on, const std::string& key, const result<std::filesystem::path>& exe);

// The quoted executable path followed by " -background".
std::string autostartCommand(const std::filesystem::path& exe);

}  // namespace tolm::shell
