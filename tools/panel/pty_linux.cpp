/*
 * Gives a program a pseudo-terminal and moves bytes between it and coroutines. start prepares the
 * terminal, arguments and environment, forks, and packs the master side, a pidfd and the pid into
 * an impl on the heap. readSome and write work on the master; the child has the other side as its
 * standard streams. end asks the session to go with SIGHUP, gives it the grace time, then kills
 * and reaps what is left. An impl destroyed before that does the killing and reaping itself,
 * without the grace time.
 */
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
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>

#include "pty.h"

extern char** environ;

namespace tolmvps {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
// Makes each wait yield a tuple with the error code in it, which is the shape of ioResult.
constexpr auto use = asio::as_tuple(asio::use_awaitable);

namespace {

std::string errnoText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The child's environment: the panel's own with TERM for the emulator.
std::vector<std::string> childEnv() {
  std::vector<std::string> env;
  // The five compared characters include the '=', so TERM_PROGRAM and the like pass through.
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "TERM=", 5) != 0) env.emplace_back(*e);
  env.emplace_back("TERM=xterm-256color");
  return env;
}

// Hands out addresses inside `strings`: adding to or destroying that vector before execve would
// leave them dangling.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

struct ptyChild::impl {
  asio::posix::stream_descriptor master;
  asio::posix::stream_descriptor pidfd;
  pid_t pid = -1;

  void reapNow() {
    // Guards against a second call: negating a pid of -1 gives 1, and kill(-1) means every process
    // we may signal.
    if (pid <= 0) return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  // Runs before the members are destroyed, so the child is reaped while the master and pidfd are
  // still open.
  ~impl() { reapNow(); }
};

ptyChild::ptyChild(std::unique_ptr<impl> i) : impl_(std::move(i)) {}

tolm::status ptyChild::available() { return {}; }

tolm::result<ptyChild> ptyChild::start(const asio::any_io_executor& ex,
                                       const std::vector<std::string>& argv, unsigned short cols,
                                       unsigned short rows) {
  if (argv.empty()) return tolm::error("no program");
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return tolm::error(errnoText("posix_openpt"));
  asio::posix::stream_descriptor masterFd(ex, master);
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0)
    return tolm::error(errnoText("pty"));
  // Set before fork, so the program finds the right size the first time it asks.
  struct winsize ws {};
  ws.ws_col = cols;
  ws.ws_row = rows;
  ::ioctl(master, TIOCSWINSZ, &ws);
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return tolm::error(errnoText("open pty"));

  // Everything the child needs is made before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = childEnv();
  std::vector<char*> argp = pointers(args);
  std::vector<char*> envp = pointers(env);
  // Taken before fork for the child to compare: if getppid differs, the panel is already gone and
  // PR_SET_PDEATHSIG came too late.
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    // close may overwrite the reason fork failed.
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
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::syscall(SYS_close_range, 3, ~0U, 0);
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  ::close(slave);
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // Without a pidfd end() could not wait for the child, so it is not kept.
  if (pidfd < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return tolm::error(errnoText("pidfd_open"));
  }
  ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  masterFd.non_blocking(true);
  // The braces fill impl in the order its members are declared: master, pidfd, pid.
  return ptyChild(std::unique_ptr<impl>(
      new impl{std::move(masterFd), asio::posix::stream_descriptor(ex, pidfd), pid}));
}

// Defaulted here, where impl is complete, as unique_ptr needs to delete it. A moved-from ptyChild
// has a null impl_ and may only be destroyed.
ptyChild::ptyChild(ptyChild&&) noexcept = default;

ptyChild::~ptyChild() = default;

// start closed our copy of the child's side, so the master reports an error once the last process
// holding it has gone.
asio::awaitable<ptyChild::ioResult> ptyChild::readSome(asio::mutable_buffer into) {
  co_return co_await impl_->master.async_read_some(into, use);
}

// async_write repeats partial writes until all is sent or an error comes; the caller's bytes must
// stay alive until then.
asio::awaitable<ptyChild::ioResult> ptyChild::write(asio::const_buffer bytes) {
  co_return co_await asio::async_write(impl_->master, bytes, use);
}

void ptyChild::resize(unsigned short cols, unsigned short rows) {
  struct winsize ws {};
  ws.ws_col = cols;
  ws.ws_row = rows;
  if (impl_->master.is_open()) ::ioctl(impl_->master.native_handle(), TIOCSWINSZ, &ws);
}

asio::awaitable<void> ptyChild::end(std::chrono::milliseconds grace) {
  if (impl_->pid <= 0) co_return;
  // The whole session: ssh and anything it started on this terminal.
  ::kill(-impl_->pid, SIGHUP);
  // Whichever wait finishes first cancels the other, so a child that ends early does not cost the
  // whole grace time.
  asio::steady_timer timer(co_await asio::this_coro::executor, grace);
  co_await (impl_->pidfd.async_wait(asio::posix::descriptor_base::wait_read, use) ||
            timer.async_wait(use));
  impl_->reapNow();
  boost::system::error_code ignored;
  // Closed only after the reap; a read still waiting on the master then completes with an error.
  impl_->master.close(ignored);
  impl_->pidfd.close(ignored);
}

}  // namespace tolmvps
