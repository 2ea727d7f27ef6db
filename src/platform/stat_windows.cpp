/*
 * Builds a file stamp from one attribute query, without opening a handle of its own.
 */
#include <windows.h>

#include "platform/platform.h"
#include "platform/sys_windows.h"

namespace tolm::platform {

namespace {

// FILETIME counts 100 ns steps from 1601; the stamp counts from 1970.
constexpr std::int64_t kEpochTicks = 116444736000000000;

std::int64_t nanos(const FILETIME& t) {
  // FILETIME comes as two 32-bit halves. For example, 116444736010000000 ticks less the epoch
  // leaves 10000000, which is 1000000000 ns or one second.
  const auto ticks = (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return (static_cast<std::int64_t>(ticks) - kEpochTicks) * 100;
}

}  // namespace

result<fileStamp> statPath(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d)) {
    return sys::winError("stat", path, ::GetLastError());
  }
  const auto size = (static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  // The creation time fills the third field, and both identity fields are 0.
  return fileStamp{size, nanos(d.ftLastWriteTime), nanos(d.ftCreationTime), 0, 0};
}

}  // namespace tolm::platform
