// The platform services: everything the program asks of the operating system.
// Nothing outside src/platform calls the OS directly. The *_linux.cpp and
// *_windows.cpp files beside this header hold the two builds of every
// function here; where they differ, the Windows one is said second.
//
// Thread safety: every function may be called from any thread at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/limitedbuf.h"
#include "base/stop.h"

namespace tolm::platform {

namespace fs = std::filesystem;

// ---- Folders -------------------------------------------------------------

// A path as UTF-8 text and back. fs::path's own string() and its constructor
// from std::string use the ANSI code page on Windows, which loses every
// character outside it (a Chinese user name); these never do.
inline std::string utf8(const fs::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}
// The same with `/` as the separator on Windows too, as OpenSSH writes paths.
inline std::string genericUtf8(const fs::path& p) {
  auto u = p.generic_u8string();
  return std::string(u.begin(), u.end());
}
inline fs::path fromUtf8(std::string_view s) {
  return fs::path(std::u8string(s.begin(), s.end()));
}

// The data folder "TolmVPS": under $LOCALAPPDATA when set, else under
// $XDG_DATA_HOME, else under ~/.local/share. Windows: under $LOCALAPPDATA, else
// the system's local application data folder.
fs::path dataDir();
// The user's home folder ($HOME, on Windows $USERPROFILE); empty when unknown.
fs::path homeDir();
// The generated extensions: "chrome-ext" in the data folder.
fs::path extRoot();
// The user's configuration folder: $XDG_CONFIG_HOME when set, else ~/.config.
fs::path configHome();
// This program's own executable, or an error when the system does not say.
result<fs::path> selfExecutable();
// Chrome's own user data folder: $TOLM_CHROME_USER_DATA when set, else
// ~/.config/google-chrome, or ~/.config/chromium when only that exists.
fs::path chromeUserDataDir();

// ---- Settings ------------------------------------------------------------

// Addresses of the outside services, each overridable by an environment
// variable (tests point them at local fixtures).
struct serviceURLs {
  std::string ip4;          // $TOLM_IP4_URL: what-is-my-IP over IPv4 only
  std::string ipAny;        // $TOLM_IPANY_URL: what-is-my-IP over IPv4 or IPv6
  std::string ip4Fallback;  // $TOLM_IP4_FALLBACK_URL: a second IPv4-only one
  std::string geo;          // $TOLM_GEO_URL: geolocation base; GET <geo>/json
  std::string flags;        // $TOLM_FLAGS_URL: flag images, <flags><cc>.svg
};
serviceURLs services();

// ---- Secrets -------------------------------------------------------------

// Protects a text for this user on this computer; Base64 with padding.
// Error: "加密密码失败".
result<std::string> protectSecret(std::string_view plain);
// Errors: "保存的密码已损坏" (not Base64, or empty), kTexts.secretElsewhere of
// platform/texts.h (another key, or tampered).
result<std::string> unprotectSecret(std::string_view blob);

// ---- Files ---------------------------------------------------------------

// The code of file errors caused by a missing file (see error::has).
inline constexpr std::string_view kNotFound = "notFound";

// Creates a new file readable and writable by its owner only. Fails when the
// path exists. Never leaves a partly written file behind.
status writePrivateFile(const fs::path& path, std::string_view bytes);
// Writes through a temporary file in the same folder and a rename, so readers
// see the old or the new content, never a mix. `mode` is the new file's mode.
status writeFileAtomic(const fs::path& path, std::string_view bytes, unsigned mode = 0644);
// Reads a whole file. The error names the path.
result<std::string> readFile(const fs::path& path);
// Reads a file that another program may hold open for writing.
result<std::string> readShared(const fs::path& path);
// What one stat of a file or folder says about whether it changed: its
// size, modification and change times (nanoseconds since 1970), and its
// identity. Windows has no inode here (0) and gives the creation time as the
// change time.
struct fileStamp {
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::int64_t ctimeNs = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const fileStamp&) const = default;
};
// One stat of `path`, following links. A missing path gives an error coded
// kNotFound.
result<fileStamp> statPath(const fs::path& path);
// The files and folders whose paths match a glob pattern (`*`, `?`, `[...]`
// in any element), sorted; empty when none does.
std::vector<fs::path> globPaths(const std::string& pattern);
// JSON files in the program's format (base/json.h) through readFile and
// writeFileAtomic.
result<json> loadJsonFile(const fs::path& path);
status saveJsonFile(const fs::path& path, const json& value, unsigned mode = 0644);

// ---- Programs ------------------------------------------------------------

// The SSH client: `ssh` on PATH, else /usr/bin/ssh.
// Error: "没有找到 ssh 命令。请安装 OpenSSH 客户端：sudo apt install openssh-client".
// Windows: ssh on PATH (with PATHEXT), then %SystemRoot%\System32\OpenSSH\ssh.exe,
// then Git for Windows' ssh.exe; the error names the optional feature.
result<fs::path> findSSH();
// Chrome: $TOLM_CHROME when set, else google-chrome, google-chrome-stable,
// chromium, chromium-browser on PATH, else /opt/google/chrome/chrome.
// Windows: $TOLM_CHROME, then App Paths\chrome.exe of the user and of the
// machine, then Google\Chrome\Application\chrome.exe under Program Files,
// Program Files (x86) and LOCALAPPDATA. Error: "没有找到 Google Chrome".
result<fs::path> findChrome();
// A text that changes whenever findSSH or findChrome may answer otherwise:
// the variables they read and one stat of every folder they look in, so an
// install or removal there shows; while one of those folders changed less
// than a second ago it is new on every call. A program made runnable in
// place does not show.
std::string programsStamp();
// Opens a folder or file in the desktop's file manager (xdg-open; Windows:
// explorer.exe); does not wait.
status openPath(const fs::path& path);

// ---- Child processes -----------------------------------------------------

// Captured output keeps its first 8 MiB; the rest is read and dropped, so a
// child that floods its output cannot exhaust our memory.
inline constexpr std::size_t kCaptureLimit = std::size_t{8} << 20;

// Where a child's output goes.
struct outputTo {
  enum kind { discard, inherit, file, buffer, capture };
  kind k = discard;
  fs::path path;                    // file: appended to, created 0600 when missing
  std::shared_ptr<limitedBuf> buf;  // buffer: the last bytes
  static outputTo toFile(fs::path p) { return {file, std::move(p), nullptr}; }
  static outputTo toBuffer(std::shared_ptr<limitedBuf> b) { return {buffer, {}, std::move(b)}; }
  static outputTo captured() { return {capture, {}, nullptr}; }  // whole text, see child::output()
};

// What to start. Build it with hiddenCmd(), then adjust the fields.
struct command {
  stopSignal stop;                // the child is killed when it fires
  fs::path program;               // a bare name is looked up on $PATH
  std::vector<std::string> args;  // without the program name
  std::optional<fs::path> cwd;
  std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) ours
  std::optional<std::string> input;  // written to stdin, then closed; else stdin is /dev/null
  outputTo out;
  outputTo err;
};

// A command that dies when `stop` fires, with no window and no terminal.
command hiddenCmd(stopSignal stop, fs::path program, std::vector<std::string> args);

// A started child. Movable; destroying it does not kill the child (use the
// stop function of bindChild, or the command's stop signal); it is then
// reaped in the background. Several threads may wait on one child at once.
// An empty child counts as ended with status -1.
class child {
 public:
  child();  // empty: no process
  child(child&&) noexcept;
  child& operator=(child&&) noexcept;
  ~child();

  int pid() const;
  // Blocks until the child ends or `timeout` passes. Returns the exit status
  // (128+signal for a killed child), or nullopt on time-out.
  std::optional<int> waitFor(std::chrono::milliseconds timeout);
  int wait();
  // True once the child has ended (does not block).
  bool exited();
  // How the child ended, in the usual words: "exit status 3", "signal:
  // killed". Empty while it runs. Unlike the number from wait(), an exit code
  // of 255 and a signal cannot be confused here.
  std::string endText();
  // A file descriptor that becomes readable when the child ends (a pidfd), for
  // event loops; owned by the child object (an Asio descriptor wrapping it
  // must release() it, not close it). Windows: -1; wait on a thread there.
  int exitFd() const;
  // Everything captured (outputTo::captured; stdout and stderr interleaved
  // when both are). Once the child has been waited for it holds all the child
  // wrote; output of processes it left behind is not waited for.
  std::string output() const;
  // Kills the child's whole process group at once. Once the child has been
  // waited for, its group is out of reach unless it is bound (bindChild).
  void kill();

  struct impl;

 private:
  friend result<child> start(command cmd);
  friend std::function<void()> bindChild(child& c);
  std::unique_ptr<impl> impl_;
};

// Starts the command. The child runs in a process group of its own and is
// killed when we end, however we end (PR_SET_PDEATHSIG); bindChild extends
// that to the whole group. Windows: the child starts without a console window,
// hidden, in a kill-on-close job object of its own that holds its whole tree.
// Error: "启动 <program> 失败：<reason>".
result<child> start(command cmd);

// Ties the started child to this process: it and its process group are killed
// when this process ends (a small guard process in the group does it). Returns the stop function,
// which works once: it kills the group; later calls do nothing. Dropping the function without
// calling it leaves the group bound until this process ends.
std::function<void()> bindChild(child& c);

// Runs a command to the end and returns its exit status.
result<int> run(command cmd);

// Starts a program that is the user's from then on (their own browser): it
// keeps running when we end, and it is reaped in the background.
status startDetached(command cmd);

// ---- Relays ---------------------------------------------------------------

// A socket as the system names it: a file descriptor, or on Windows a
// SOCKET, which is as wide as a pointer.
using nativeHandle = std::intptr_t;

// The relays of one owner, run on the process's relay thread: one thread
// that waits on every relayed socket at once and moves their bytes with no
// other thread involved. A stream that fills a read moves on through a
// kernel pipe of its own (no copy through our memory), which it gives back
// once it has been silent for a second, so an idle relay holds its two
// sockets and a few hundred bytes.
class relayGroup {
 public:
  virtual ~relayGroup() = default;

  // Takes two connected, non-blocking stream sockets and moves bytes both
  // ways until either side ends or fails, or the group is cut; then closes
  // both. The sockets are the group's from the call on. When the group was
  // cut after `ticket` was read, they are closed at once.
  virtual void adopt(std::uint64_t ticket, nativeHandle a, nativeHandle b) = 0;
  // A count of the cuts so far, to read before the last check that a relay
  // may still start.
  virtual std::uint64_t ticket() const = 0;
  // Ends every relay of the group: their sockets are shut at once, so both
  // peers see the end, and closed on the relay thread right after.
  virtual void cut() = 0;
  // Relays adopted and not yet closed.
  virtual std::size_t open() const = 0;
};

// A group on the relay thread, which starts with the first group; null where
// the system has none (Windows, or no descriptor for it left): the caller
// relays its sockets itself.
std::shared_ptr<relayGroup> newRelayGroup();

// ---- Sockets -------------------------------------------------------------

// True for a connected socket on which nothing waits to be read: its peer
// has neither sent a byte nor ended it, and it has no error.
bool quietSocket(nativeHandle s);

// A socket of our own that no executor has seen: non-blocking, not passed
// on to started programs, closed when dropped.
class plainSocket {
 public:
  plainSocket() = default;
  explicit plainSocket(nativeHandle h) : h_(h) {}
  ~plainSocket();
  plainSocket(plainSocket&& o) noexcept : h_(o.release()) {}
  plainSocket& operator=(plainSocket&& o) noexcept {
    if (this != &o) {
      plainSocket dropped(h_);
      h_ = o.release();
    }
    return *this;
  }

  explicit operator bool() const { return h_ != kNone; }
  nativeHandle get() const { return h_; }
  // Hands the socket over; this one is empty after it.
  nativeHandle release() {
    const nativeHandle h = h_;
    h_ = kNone;
    return h;
  }

 private:
  static constexpr nativeHandle kNone = -1;
  nativeHandle h_ = kNone;
};

// A new TCP socket for IPv4 or IPv6; empty when the system refuses one.
plainSocket newStreamSocket(bool ipv6);

// True where a write on a socket whose connect is under way waits for the
// connection (Linux); on Windows it fails.
bool writesWaitForConnect();
// Starts connecting the non-blocking stream socket `s` to the address
// `addr` of `len` bytes (a sockaddr); false when it was refused at once.
bool connectNow(nativeHandle s, const void* addr, std::size_t len);

// A send or receive that does not wait: the bytes it moved (from a receive,
// 0 means the peer ended), or that it would have had to wait, or that the
// socket failed.
struct nowResult {
  std::size_t bytes = 0;
  bool wouldBlock = false;
  bool failed = false;
};
nowResult sendNow(nativeHandle s, const void* data, std::size_t len);
nowResult receiveNow(nativeHandle s, void* data, std::size_t len);

// A write to a socket or pipe whose reader has gone fails with an error
// instead of ending the process. Once for the process, before the first
// relay; started programs get the default back.
void ignoreBrokenPipes();

// ---- Limits --------------------------------------------------------------

// Raises the soft limit of open descriptors to the hard limit, so that many
// gates, relays and children at once do not run out. On an error the limit
// stays as it was.
status raiseDescriptorLimit();

// Hands memory that the allocator holds free back to the system, so that a
// load that has passed leaves no resident heap behind.
void releaseFreeMemory();

// ---- Text ----------------------------------------------------------------

// True when two UTF-8 texts are the same once their letters are case-folded
// (Unicode's default folding; Windows: the system's lower case and a table of
// the foldings that differ from it). Invalid bytes count as U+FFFD.
bool sameFolded(std::string_view a, std::string_view b);
// True for a letter, mark, number, punctuation or symbol; false for control
// and format characters, unassigned and private-use code points, surrogates
// and every separator.
bool graphicRune(char32_t cp);

// ---- Small helpers -------------------------------------------------------

// The calendar time of `t` in the system's time zone.
std::tm localTime(std::time_t t);

// n random bytes from the system's cryptographic source as 2n lower-case
// hexadecimal characters. Ends the program if the source fails.
std::string randomHex(std::size_t n);
// n random bytes.
std::string randomBytes(std::size_t n);
// True when a TCP listener can be opened on 127.0.0.1:port right now.
bool portFree(int port);
// An environment variable, or empty.
std::string getEnv(const char* name);
// The program's arguments after its name, as UTF-8 (main's argv on Windows
// is in the ANSI code page, which loses a Chinese path).
std::vector<std::string> programArgs(int argc, char** argv);
// True when this process runs with the rights of root (Chrome then needs
// --no-sandbox to start at all).
bool runningAsRoot();

}  // namespace tolm::platform
