#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <system_error>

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

namespace {

// The temporary names of `path`: "." + name + ".tmp-" + the writer's pid +
// "-" + random hex. The pid lets a later write tell a crashed writer's
// leftover from a write still in progress.
std::string tempPrefix(const fs::path& path) {
  return "." + path.filename().string() + ".tmp-";
}

// Removes the temporary files of `path` that no live writer owns: a writer
// killed between creating its temporary and the rename leaves one behind.
// Names of an older form carry no pid; they are removed once an hour old.
void sweepTemps(const fs::path& path) {
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const std::string prefix = tempPrefix(path);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    long pid = 0;
    auto [end_, parsed] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    bool stale;
    if (parsed == std::errc() && end_ != rest.data() + rest.size() && *end_ == '-' && pid > 0) {
      stale = pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    } else {
      std::error_code tec;
      const auto age = fs::file_time_type::clock::now() - fs::last_write_time(it->path(), tec);
      stale = !tec && age > std::chrono::hours(1);
    }
    if (stale) ::unlink(it->path().c_str());
  }
}

// Writes `bytes` into a new file named `tmp`, complete and synced. An unnamed
// file comes first, so a writer killed while writing leaves nothing; it gets
// its name only once complete. Where the file system has no unnamed files
// (or /proc is missing) the file is written under its name from the start.
status writeTemp(const fs::path& dir, const fs::path& tmp, std::string_view bytes,
                 unsigned mode) {
  sys::fd f(::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                   static_cast<mode_t>(mode)));
  if (f) {
    if (int err = sys::writeAll(f.get(), bytes); err != 0) return sys::errnoError("write", tmp, err);
    if (::fsync(f.get()) != 0) return sys::errnoError("sync", tmp, errno);
    const std::string self = "/proc/self/fd/" + std::to_string(f.get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return {};
    }
    if (errno != ENOENT) return sys::errnoError("link", tmp, errno);
  }
  f.reset(::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!f) return sys::errnoError("create", tmp, errno);
  auto fail = [&](const char* op, int err) -> status {
    f.reset();
    ::unlink(tmp.c_str());
    return sys::errnoError(op, tmp, err);
  };
  if (int err = sys::writeAll(f.get(), bytes); err != 0) return fail("write", err);
  if (::fsync(f.get()) != 0) return fail("sync", errno);
  if (::close(f.release()) != 0) return fail("close", errno);
  return {};
}

}  // namespace

status writeFileAtomic(const fs::path& path, std::string_view bytes, unsigned mode) {
  fs::path dir = path.parent_path();
  sweepTemps(path);
  fs::path tmp = dir / (tempPrefix(path) + std::to_string(::getpid()) + "-" + randomHex(6));
  if (status st = writeTemp(dir, tmp, bytes, mode); !st) return st;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return sys::errnoError("rename", path, err);
  }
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

}  // namespace tolm::platform
