#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/sys_linux.h"

namespace tolm::platform {

namespace {

// Makes a rename in `dir` durable; a failure here only costs durability.
void syncDir(const fs::path& dir) {
  sys::fd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d) ::fsync(d.get());
}

result<std::string> readWhole(const fs::path& path) {
  sys::fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) return sys::errnoError("open", path, errno);
  std::string out;
  struct stat st {};
  if (::fstat(f.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(f.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys::errnoError("read", path, errno);
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

status writePrivateFile(const fs::path& path, std::string_view bytes) {
  sys::fd f(::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
  if (!f) return sys::errnoError("create", path, errno);
  // The umask may only take bits away, but say it outright.
  if (::fchmod(f.get(), 0600) != 0) {
    int err = errno;
    f.reset();
    ::unlink(path.c_str());
    return sys::errnoError("chmod", path, err);
  }
  if (int err = sys::writeAll(f.get(), bytes); err != 0) {
    f.reset();
    ::unlink(path.c_str());
    return sys::errnoError("write", path, err);
  }
  if (::close(f.release()) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return sys::errnoError("close", path, err);
  }
  return {};
}

status writeFileAtomic(const fs::path& path, std::string_view bytes, unsigned mode) {
  fs::path dir = path.parent_path();
  fs::path tmp = dir / ("." + path.filename().string() + ".tmp-" + randomHex(6));
  sys::fd f(
      ::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!f) return sys::errnoError("create", tmp, errno);
  auto fail = [&](const char* op, const fs::path& what, int err) -> status {
    f.reset();
    ::unlink(tmp.c_str());
    return sys::errnoError(op, what, err);
  };
  if (int err = sys::writeAll(f.get(), bytes); err != 0) return fail("write", tmp, err);
  if (::fsync(f.get()) != 0) return fail("sync", tmp, errno);
  if (::close(f.release()) != 0) return fail("close", tmp, errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("rename", path, errno);
  syncDir(dir);
  return {};
}

result<std::string> readFile(const fs::path& path) {
  return readWhole(path);
}

// Linux has no sharing modes: a plain read already tolerates writers.
result<std::string> readShared(const fs::path& path) {
  return readWhole(path);
}

result<json> loadJsonFile(const fs::path& path) {
  auto text = readFile(path);
  if (!text) return text.err();
  auto parsed = parseJson(*text);
  if (!parsed) return error::wrap(path.string() + ": " + parsed.err().message, parsed.err());
  return parsed;
}

status saveJsonFile(const fs::path& path, const json& value, unsigned mode) {
  return writeFileAtomic(path, jsonText(value), mode);
}

}  // namespace tolm::platform
