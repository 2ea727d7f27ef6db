#include <windows.h>

#include "host.h"
#include "platform/sys_windows.h"

namespace tolmvps {

std::string hostName() {
  wchar_t buf[256] = {};
  DWORD n = static_cast<DWORD>(std::size(buf));
  if (!::GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return {};
  return tolm::platform::sys::narrow(std::wstring_view(buf, n));
}

// Windows has no such signal: the write itself fails with ERROR_NO_DATA.
void ignoreBrokenPipes() {}

// A new file takes the access list of its folder; the panel's data folder
// under %LOCALAPPDATA% is the user's own.
void privateNewFiles() {}

}  // namespace tolmvps
