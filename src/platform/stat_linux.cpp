/*
 * Takes a file's size, times and identity from a single stat call, which follows symbolic links.
 */
#include <sys/stat.h>

#include "platform/platform.h"
#include "platform/sys_linux.h"

namespace tolm::platform {

namespace {

std::int64_t nanos(const struct timespec& t) {
  // Widened before multiplying, so the product is computed in 64 bits.
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

result<fileStamp> statPath(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return sys::errnoError("stat", path, errno);
  return fileStamp{static_cast<std::uint64_t>(st.st_size), nanos(st.st_mtim), nanos(st.st_ctim),
                   static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace tolm::platform
