#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/instance.h"
#include "platform/sys_linux.h"

namespace tolm::platform {
namespace {

constexpr std::string_view kRequest = "show\n";
constexpr std::string_view kAnswer = "ok\n";
// How long a later start keeps trying to reach the holder, which may have
// taken the lock a moment ago and not be listening yet.
constexpr auto kReachFor = std::chrono::seconds(5);
constexpr auto kRetryEvery = std::chrono::milliseconds(20);
// A client that connects and says nothing must not hold up the listener.
constexpr int kClientTimeoutMs = 1000;

std::string hashHex(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < 8 && i < n; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", md[i]);
    hex += b;
  }
  return hex;
}

// A folder of ours that nobody else may enter.
bool privateFolder(const fs::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

bool fitsSocket(const fs::path& p) {
  return p.native().size() < sizeof(sockaddr_un{}.sun_path);
}

result<fs::path> socketFolder(const std::string& name) {
  if (fs::path run = getEnv("XDG_RUNTIME_DIR");
      run.is_absolute() && privateFolder(run) && fitsSocket(run / name)) {
    return run;
  }
  fs::path tmp = "/tmp/tolmvps-" + std::to_string(::getuid());
  if (::mkdir(tmp.c_str(), 0700) != 0 && errno != EEXIST) {
    return sys::errnoError("mkdir", tmp, errno);
  }
  if (!privateFolder(tmp)) return error(tmp.string() + " is not a private folder of this user");
  return tmp;
}

sockaddr_un addressOf(const fs::path& p) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  p.native().copy(a.sun_path, sizeof a.sun_path - 1);
  return a;
}

bool sameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until a line end, the peer's end or the time-out; at most 16 bytes.
std::string readLine(int fd, int timeoutMs) {
  std::string got;
  while (got.size() < 16 && got.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[16];
    ssize_t n = ::recv(fd, buf, sizeof buf - got.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// One show request to the holder; true once it was taken.
bool askToShow(const fs::path& socket) {
  sys::fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) return false;
  sockaddr_un a = addressOf(socket);
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  if (!sameUser(s.get()) || !sendAll(s.get(), kRequest)) return false;
  return readLine(s.get(), kClientTimeoutMs) == kAnswer;
}

result<sys::fd> openLockFile(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return error("mkdir " + dir.string() + ": " + ec.message());
  fs::path file = dir / "instance.lock";
  sys::fd f(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!f) return sys::errnoError("open", file, errno);
  return f;
}

// 1 when taken, 0 when another holds it, -1 with errno on failure.
int tryLock(int fd) {
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return 1;
  return errno == EWOULDBLOCK ? 0 : -1;
}

}  // namespace

struct singleInstance::impl {
  bool other = false;
  sys::fd lock;
  fs::path socketPath;
  sys::fd listener;
  sys::fd wake;  // an eventfd: stop, or a callback to deliver
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::mutex callMu;  // held while fn runs, so replacing it waits for the call
  std::mutex mu;
  std::function<void()> fn;  // guarded by mu
  int pending = 0;           // requests not yet delivered; guarded by mu

  ~impl() {
    if (thread.joinable()) {
      stopping = true;
      std::uint64_t one = 1;
      (void)!::write(wake.get(), &one, sizeof one);
      thread.join();
    }
    if (listener) ::unlink(socketPath.c_str());
  }

  // Binds the socket. The lock is ours, so a socket file left there belongs to
  // a run that has ended.
  bool listen() {
    ::unlink(socketPath.c_str());
    listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    wake.reset(::eventfd(0, EFD_CLOEXEC));
    if (!listener || !wake) return false;
    sockaddr_un a = addressOf(socketPath);
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(listener.get(), 8) != 0) {
      listener.reset();
      return false;
    }
    thread = std::thread([this] { run(); });
    return true;
  }

  void run() {
    while (!stopping) {
      pollfd p[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents & POLLIN) {
        std::uint64_t n;
        (void)!::read(wake.get(), &n, sizeof n);
      }
      if (p[0].revents & POLLIN) serveOne();
      deliver();
    }
  }

  void serveOne() {
    sys::fd c(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!c || !sameUser(c.get())) return;
    if (readLine(c.get(), kClientTimeoutMs) != kRequest) return;
    {
      std::lock_guard<std::mutex> g(mu);
      ++pending;
    }
    sendAll(c.get(), kAnswer);
  }

  void deliver() {
    std::lock_guard<std::mutex> calling(callMu);
    std::function<void()> f;
    int n = 0;
    {
      std::lock_guard<std::mutex> g(mu);
      if (!fn) return;
      f = fn;
      n = std::exchange(pending, 0);
    }
    for (int i = 0; i < n; ++i) f();
  }
};

singleInstance::singleInstance(std::unique_ptr<impl> i) : impl_(std::move(i)) {}
singleInstance::~singleInstance() = default;

bool singleInstance::other() const {
  return impl_->other;
}

void singleInstance::onShow(std::function<void()> fn) {
  if (impl_->other || !impl_->thread.joinable()) return;
  {
    std::lock_guard<std::mutex> calling(impl_->callMu);
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->fn = std::move(fn);
  }
  std::uint64_t one = 1;
  (void)!::write(impl_->wake.get(), &one, sizeof one);
}

result<fs::path> singleInstance::socketPath(const fs::path& dir) {
  std::error_code ec;
  fs::path key = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  if (ec) key = dir;
  std::string name = "tolmvps-" + hashHex(key.string()) + ".sock";
  auto folder = socketFolder(name);
  if (!folder) return folder.err();
  return *folder / name;
}

result<std::unique_ptr<singleInstance>> singleInstance::claim(const fs::path& dir) {
  auto lock = openLockFile(dir);
  if (!lock) return lock.err();
  auto i = std::make_unique<impl>();
  i->lock = std::move(*lock);
  auto socket = socketPath(dir);
  const auto until = std::chrono::steady_clock::now() + kReachFor;
  for (;;) {
    int got = tryLock(i->lock.get());
    if (got < 0) return sys::errnoError("flock", dir / "instance.lock", errno);
    if (got == 1) {
      // Without the socket we still are the only instance; later starts then
      // end without bringing this window up.
      if (socket) {
        i->socketPath = *socket;
        i->listen();
      }
      return std::unique_ptr<singleInstance>(new singleInstance(std::move(i)));
    }
    if ((socket && askToShow(*socket)) || std::chrono::steady_clock::now() > until) break;
    std::this_thread::sleep_for(kRetryEvery);
  }
  i->other = true;
  i->lock.reset();
  return std::unique_ptr<singleInstance>(new singleInstance(std::move(i)));
}

}  // namespace tolm::platform
