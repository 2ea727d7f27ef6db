/*
 * Starts a program on a new pseudo-terminal and owns it until it is reaped. start opens both
 * sides, forks, and keeps the master side, the pid and a pidfd that turns readable when the child
 * ends. end hangs the session up and waits on that pidfd or a timer, whichever comes first. It and
 * the destructor both finish in reapNow, which sets pid_ to -1 so that a later call finds nothing
 * to do.
 */
#include "pty.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace tolmvps {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
// Errors come back as values, so a wait that is cancelled or fails does not throw out of the
// coroutine.
constexpr auto use = asio::as_tuple(asio::use_awaitable);

namespace {

// Reads errno, so call it before anything else can change it.
std::string errnoText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The child's environment: the panel's own with TERM for the emulator.
std::vector<std::string> childEnv() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "TERM=", 5) != 0) env.emplace_back(*e);
  // The old entry was matched with its '=', so names that only begin alike, such as TERMINFO, are
  // kept.
  env.emplace_back("TERM=xterm-256color");
  return env;
}

// The result points into `strings`, which must outlive it and stay unchanged. The closing null is
// what execve looks for.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

tolm::result<ptyChild> ptyChild::start(const asio::any_io_executor& ex,
                                       const std::vector<std::string>& argv, unsigned short cols,
                                       unsigned short rows) {
  if (argv.empty()) return tolm::error("no program");
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return tolm::error(errnoText("posix_openpt"));
  // Takes ownership at once, so the returns below close the master.
  asio::posix::stream_descriptor masterFd(ex, master);
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0)
    return tolm::error(errnoText("pty"));
  struct winsize ws {};
  ws.ws_col = cols;
  ws.ws_row = rows;
  ::ioctl(master, TIOCSWINSZ, &ws);
  // O_NOCTTY keeps the terminal from becoming the panel's own controlling terminal.
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return tolm::error(errnoText("open pty"));

  // Everything the child needs is made before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = childEnv();
  std::vector<char*> argp = pointers(args);
  std::vector<char*> envp = pointers(env);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(slave);
    errno = e;
    return tolm::error(errnoText("fork"));
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    // The panel ignores SIGPIPE; the program starts with the defaults.
    ::signal(SIGPIPE, SIG_DFL);
    // A blocked signal mask survives exec, so it is cleared. close_range then closes everything
    // from descriptor 3 up, including panel descriptors not marked close-on-exec.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::syscall(SYS_close_range, 3, ~0U, 0);
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  ::close(slave);
  // The child is not reaped yet, so even if it has already ended its pid cannot belong to another
  // process.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return tolm::error(errnoText("pidfd_open"));
  }
  ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  masterFd.non_blocking(true);
  return ptyChild(std::move(masterFd), asio::posix::stream_descriptor(ex, pidfd), pid);
}

ptyChild::ptyChild(ptyChild&& o) noexcept
    : master_(std::move(o.master_)), pidfd_(std::move(o.pidfd_)), pid_(o.pid_) {
  // Otherwise the destructor of o would kill the child that has just moved here.
  o.pid_ = -1;
}

ptyChild::~ptyChild() {
  reapNow();
}

void ptyChild::reapNow() {
  // With -1 the calls below would signal process 1 and then every process we may signal.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void ptyChild::resize(unsigned short cols, unsigned short rows) {
  struct winsize ws {};
  ws.ws_col = cols;
  ws.ws_row = rows;
  // end() closes the master, and a resize may still come after it.
  if (master_.is_open()) ::ioctl(master_.native_handle(), TIOCSWINSZ, &ws);
}

asio::awaitable<void> ptyChild::end(std::chrono::milliseconds grace) {
  if (pid_ <= 0) co_return;
  // The whole session: ssh and anything it started on this terminal.
  ::kill(-pid_, SIGHUP);
  asio::steady_timer timer(co_await asio::this_coro::executor, grace);
  co_await (pidfd_.async_wait(asio::posix::descriptor_base::wait_read, use) ||
            timer.async_wait(use));
  // Needed on both outcomes: the pidfd only tells that the child ended, and waitpid still has to
  // collect it.
  reapNow();
  boost::system::error_code ignored;
  master_.close(ignored);
  pidfd_.close(ignored);
}

}  // namespace tolmvps
