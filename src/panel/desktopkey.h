// The desktop key of a panel on a server: the file ".tolm-desktop-key" in the
// SSH user's home folder, made there on first use by one shell command run
// over ssh, and read back by the same command.
//
// Thread safety: a plain function; any number may run at once.
#pragma once

#include <string>

#include "base/error.h"
#include "base/stop.h"

namespace tolm::panel {

// Runs one shell command on `sshHost` with the system ssh (the destination
// after "--", so that a host name is never read as an option). The command
// creates the key file from 32 random bytes as hexadecimal when it is missing
// or empty, restricts it to the user and prints it. Runs within the key fetch time
// (and until `stop` fires), and returns the key it prints, trimmed.
//   Errors: that of findSSH; "读取服务器上的桌面密钥失败：<ssh's end> <ssh's error output>",
//   where ssh's end is its exit ("exit status 255"), "i/o timeout" past the
//   limit or "context canceled" when `stop` fired; "服务器返回的桌面密钥格式不正确"
//   when the output is not 64 lower-case hexadecimal characters.
result<std::string> fetchDesktopKey(const stopSignal& stop, const std::string& sshHost);

}  // namespace tolm::panel
