// Child processes. Every child is forked by the process thread, runs in its
// own process group and gets SIGKILL when we end (PR_SET_PDEATHSIG). A bound
// child also gets a guard process in its group that kills the whole group
// when we end; see bindChild.
#include "platform/child_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "platform/procthread_linux.h"
#include "platform/sys_linux.h"

extern char** environ;

namespace tolm::platform {

namespace {

// The process group of one child. The group id is the leader's pid; it can be
// reused by the system only once the leader and every guard have been reaped,
// so signals go to the group only while one of them has not been.
struct group {
  std::mutex mu;
  pid_t pid = -1;
  bool leaderReaped = false;
  int leaderSignal = 0;  // the signal that ended the leader, or 0
  int guards = 0;  // guards in the group not reaped yet
  stopSignal::callback onStop;

  void killLocked() {
    if (!leaderReaped || guards > 0) ::kill(-pid, SIGKILL);
  }
  void kill() {
    std::lock_guard lk(mu);
    killLocked();
  }

  // The leader's exit status once it has ended, reaping it. Never blocks.
  std::optional<int> reapLeader() {
    std::optional<int> st;
    stopSignal::callback done;
    {
      std::lock_guard lk(mu);
      if (leaderReaped) return std::nullopt;
      siginfo_t info{};
      int r;
      do {
        r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
      } while (r < 0 && errno == EINTR);
      if (r == 0 && info.si_pid == 0) return std::nullopt;
      leaderReaped = true;
      if (r < 0) {
        st = -1;  // reaped behind our back (SIGCHLD ignored): status unknown
      } else if (info.si_code == CLD_EXITED) {
        st = info.si_status;
      } else {
        st = 128 + info.si_status;
        leaderSignal = info.si_status;
      }
      done = std::move(onStop);
    }
    return st;  // `done` unregisters outside the lock: the callback takes it
  }
};

// Feeds the child's standard input and copies its output pipes, on a thread
// of its own, until the pipes close or the child has ended.
struct ioState {
  sys::fd finish;  // eventfd: the child has ended
  sys::fd in, out, err;
  std::string input;
  std::size_t written = 0;
  outputTo outTo, errTo;
  mutable std::mutex mu;
  std::string captured;

  void signalFinish() {
    std::uint64_t one = 1;
    while (::write(finish.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  void sink(const outputTo& to, const char* p, std::size_t n) {
    if (to.k == outputTo::buffer && to.buf) {
      to.buf->write(std::string_view(p, n));
    } else if (to.k == outputTo::capture) {
      std::lock_guard lk(mu);
      captured.append(p, std::min(n, kCaptureLimit - captured.size()));
    }
  }

  // One read; closes the pipe at its end.
  void pump(sys::fd& f, const outputTo& to) {
    char buf[65536];
    ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n > 0) {
      sink(to, buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      f.reset();
    }
  }

  // What the pipe holds now. The leader has ended, so all it wrote is there;
  // anything later comes from a process left behind, and is not waited for.
  void drain(sys::fd& f, const outputTo& to) {
    int left = 0;
    if (f && ::ioctl(f.get(), FIONREAD, &left) == 0) {
      while (left > 0 && f) {
        char buf[65536];
        ssize_t n = ::read(f.get(), buf, std::min<std::size_t>(left, sizeof buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sink(to, buf, static_cast<std::size_t>(n));
        left -= static_cast<int>(n);
      }
    }
    f.reset();
  }

  void feed() {
    std::size_t chunk = std::min<std::size_t>(input.size() - written, 65536);
    ssize_t n = ::write(in.get(), input.data() + written, chunk);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      in.reset();  // the child closed its input
    }
  }

  void run() {
    // A child that stops reading makes write() raise SIGPIPE; on this thread
    // it stays pending and is dropped when the thread ends.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
      if (in && written == input.size()) in.reset();
      if (!in && !out && !err) return;
      pollfd p[4] = {{finish.get(), POLLIN, 0}};
      nfds_t n = 1;
      int iIn = -1, iOut = -1, iErr = -1;
      if (in) iIn = static_cast<int>(n), p[n++] = {in.get(), POLLOUT, 0};
      if (out) iOut = static_cast<int>(n), p[n++] = {out.get(), POLLIN, 0};
      if (err) iErr = static_cast<int>(n), p[n++] = {err.get(), POLLIN, 0};
      if (::poll(p, n, -1) < 0) continue;
      if (p[0].revents != 0) {
        in.reset();
        drain(out, outTo);
        drain(err, errTo);
        return;
      }
      if (iIn >= 0 && p[iIn].revents != 0) feed();
      if (iOut >= 0 && p[iOut].revents != 0) pump(out, outTo);
      if (iErr >= 0 && p[iErr].revents != 0) pump(err, errTo);
    }
  }
};

}  // namespace

struct child::impl {
  std::shared_ptr<group> g;
  sys::fd pidfd;
  std::shared_ptr<ioState> io;
  std::thread ioThread;
  std::mutex mu;  // guards status and the finishing below
  std::optional<int> status;

  // After the leader was reaped: collect the rest of its output.
  void finishLocked(int st) {
    status = st;
    if (io) io->signalFinish();
    if (ioThread.joinable()) ioThread.join();
  }

  std::optional<int> waitUntil(std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
      {
        std::lock_guard lk(mu);
        if (status) return status;
        if (auto st = g->reapLeader()) {
          finishLocked(*st);
          return st;
        }
      }
      int ms = -1;
      if (deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        ms = static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX));
      }
      pollfd p{pidfd.get(), POLLIN, 0};
      ::poll(&p, 1, ms);
    }
  }

  // Nobody will wait: the process thread reaps the leader when it ends.
  void abandon() {
    std::lock_guard lk(mu);
    if (status) return;
    if (ioThread.joinable()) ioThread.detach();
    sys::procThread::get().adopt(pidfd.release(), [g = g, io = io] {
      if (!g->reapLeader()) return false;
      if (io) io->signalFinish();
      return true;
    });
  }
};

namespace {

// Everything the forked child needs, prepared before the fork: between fork
// and exec only async-signal-safe calls are allowed.
struct spawnSpec {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* cwd;   // or nullptr
  int in, out, err;  // -1: keep ours
  int report;        // exec failure: errno written here
  pid_t parent;
  bool dieWithUs;
  int maxFd;
};

[[noreturn]] void childFail(const spawnSpec& s) {
  int e = errno;
  ssize_t ignored = ::write(s.report, &e, sizeof e);
  (void)ignored;
  ::_exit(127);
}

[[noreturn]] void childMain(const spawnSpec& s) {
  // Signals are all blocked here (the process thread's mask); give the
  // program default dispositions and then an empty mask.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  if (::setpgid(0, 0) != 0) childFail(s);
  if (s.dieWithUs) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) childFail(s);
    if (::getppid() != s.parent) ::_exit(127);  // we ended before the prctl
  }
  // No terminal: a program that opens /dev/tty to prompt (ssh asking for a
  // password) must fail at once rather than be stopped by SIGTTIN on the
  // terminal we happen to run in, where nobody would answer.
  if (int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); tty >= 0) {
    ::ioctl(tty, TIOCNOTTY);
    ::close(tty);
  }
  if (s.in >= 0 && ::dup2(s.in, 0) < 0) childFail(s);
  if (s.out >= 0 && ::dup2(s.out, 1) < 0) childFail(s);
  if (s.err >= 0 && ::dup2(s.err, 2) < 0) childFail(s);
  if (s.cwd != nullptr && ::chdir(s.cwd) != 0) childFail(s);
  // Nothing else of ours may reach the program. Marked close-on-exec rather
  // than closed, so that `report` still tells us about a failed exec.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int f = 3; f < s.maxFd; ++f) ::fcntl(f, F_SETFD, FD_CLOEXEC);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &byDefault, nullptr);  // ignored by us, not by what we start
  ::execve(s.path, s.argv, s.envp);
  childFail(s);
}

int maxFd() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY || r.rlim_cur > INT_MAX) {
    return 65536;
  }
  return static_cast<int>(r.rlim_cur);
}

// Child-side descriptors must not be 0, 1 or 2, or dup2 in the child could
// overwrite one before it is used.
int aboveStdio(int f) {
  if (f < 0 || f > 2) return f;
  int moved = ::fcntl(f, F_DUPFD_CLOEXEC, 3);
  ::close(f);
  return moved;
}

std::vector<std::string> mergedEnv(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    std::string_view key = kv.substr(0, kv.find('='));
    bool replaced = false;
    for (auto& [k, v] : extra) replaced = replaced || k == key;
    if (!replaced) out.emplace_back(kv);
  }
  for (auto& [k, v] : extra) out.push_back(k + "=" + v);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

result<fs::path> resolveProgram(const fs::path& program) {
  if (program.string().find('/') != std::string::npos) return program;
  fs::path found = sys::findOnPath(program.string());
  if (found.empty()) return error(std::strerror(ENOENT));
  return found;
}

// The child's end and our end of one standard stream.
struct stream {
  sys::fd childEnd;
  sys::fd ourEnd;
};

result<stream> openOutput(const outputTo& to) {
  stream s;
  switch (to.k) {
    case outputTo::inherit:
      return s;
    case outputTo::discard:
      s.childEnd.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
      if (!s.childEnd) return sys::errnoError("open", "/dev/null", errno);
      break;
    case outputTo::file:
      s.childEnd.reset(::open(to.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
      if (!s.childEnd) return sys::errnoError("open", to.path, errno);
      break;
    case outputTo::buffer:
    case outputTo::capture: {
      int p[2];
      if (::pipe2(p, O_CLOEXEC) != 0) return error(std::string("pipe: ") + std::strerror(errno));
      s.ourEnd.reset(p[0]);
      s.childEnd.reset(p[1]);
      ::fcntl(p[0], F_SETFL, O_NONBLOCK);
      break;
    }
  }
  s.childEnd.reset(aboveStdio(s.childEnd.release()));
  return s;
}

result<stream> openInput(const std::optional<std::string>& input) {
  stream s;
  if (!input) {
    s.childEnd.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!s.childEnd) return sys::errnoError("open", "/dev/null", errno);
  } else {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return error(std::string("pipe: ") + std::strerror(errno));
    s.childEnd.reset(p[0]);
    s.ourEnd.reset(p[1]);
    ::fcntl(p[1], F_SETFL, O_NONBLOCK);
  }
  s.childEnd.reset(aboveStdio(s.childEnd.release()));
  return s;
}

result<std::unique_ptr<child::impl>> launch(command cmd, bool dieWithUs) {
  std::string name = cmd.program.string();
  auto fail = [&](const std::string& why) { return error("启动 " + name + " 失败：" + why); };

  auto path = resolveProgram(cmd.program);
  if (!path) return fail(path.err().message);
  std::string pathText = path->string();
  std::vector<std::string> args{name};
  args.insert(args.end(), cmd.args.begin(), cmd.args.end());
  std::vector<std::string> env = mergedEnv(cmd.env);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  std::string cwd = cmd.cwd ? cmd.cwd->string() : std::string();

  auto in = openInput(cmd.input);
  if (!in) return fail(in.err().message);
  auto out = openOutput(cmd.out);
  if (!out) return fail(out.err().message);
  auto err = openOutput(cmd.err);
  if (!err) return fail(err.err().message);
  sys::fd finish;
  if (in->ourEnd || out->ourEnd || err->ourEnd) {
    finish.reset(::eventfd(0, EFD_CLOEXEC));
    if (!finish) return fail(std::string("eventfd: ") + std::strerror(errno));
  }
  int rp[2];
  if (::pipe2(rp, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  sys::fd reportRead(rp[0]);
  sys::fd reportWrite(aboveStdio(rp[1]));

  auto childFd = [](const stream& s) { return s.childEnd ? s.childEnd.get() : -1; };
  spawnSpec spec{pathText.c_str(), argv.data(),   envp.data(),   cmd.cwd ? cwd.c_str() : nullptr,
                 childFd(*in),     childFd(*out), childFd(*err), reportWrite.get(),
                 ::getpid(),       dieWithUs,     maxFd()};
  auto [pid, forkErr] = sys::procThread::get().fork([&spec]() -> pid_t {
    pid_t p = ::fork();
    if (p == 0) childMain(spec);
    return p;
  });
  if (pid < 0) return fail(std::strerror(forkErr));
  in->childEnd.reset();
  out->childEnd.reset();
  err->childEnd.reset();
  reportWrite.reset();

  int execErr = 0;
  ssize_t got;
  do {
    got = ::read(reportRead.get(), &execErr, sizeof execErr);
  } while (got < 0 && errno == EINTR);
  int pfd = -1;
  if (got == 0) {
    pfd = sys::pidfdOpen(pid);
    if (pfd < 0) {
      execErr = errno;
      ::kill(pid, SIGKILL);
    }
  } else if (got != static_cast<ssize_t>(sizeof execErr)) {
    execErr = EIO;
  }
  if (pfd < 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(std::strerror(execErr));
  }

  auto c = std::make_unique<child::impl>();
  c->pidfd.reset(pfd);
  c->g = std::make_shared<group>();
  c->g->pid = pid;
  if (finish) {
    auto io = std::make_shared<ioState>();
    io->finish = std::move(finish);
    io->in = std::move(in->ourEnd);
    io->out = std::move(out->ourEnd);
    io->err = std::move(err->ourEnd);
    if (cmd.input) io->input = std::move(*cmd.input);
    io->outTo = cmd.out;
    io->errTo = cmd.err;
    c->io = io;
    c->ioThread = std::thread([io] { io->run(); });
  }
  std::weak_ptr<group> weak = c->g;
  auto cb = cmd.stop.onStop([weak] {
    if (auto g = weak.lock()) g->kill();
  });
  {
    std::lock_guard lk(c->g->mu);
    c->g->onStop = std::move(cb);
  }
  return c;
}

// The guard: sits in the child's group holding the read end of a pipe whose
// write end only we have. When the read returns, we have ended (or the stop
// function ran) and it kills the group, itself included.
[[noreturn]] void guardMain(int pipeRead, pid_t pgid, int fdLimit) {
  if (::setpgid(0, pgid) != 0) ::_exit(0);
  // It must hold no copy of anything of ours: not the pipe's write end, nor
  // a socket that would stay open after we end.
  auto keep = static_cast<unsigned>(pipeRead);
  if ((keep > 0 && ::close_range(0, keep - 1, 0) != 0) || ::close_range(keep + 1, ~0U, 0) != 0) {
    for (int f = 0; f < fdLimit; ++f) {
      if (f != pipeRead) ::close(f);
    }
  }
  char c;
  while (::read(pipeRead, &c, 1) < 0 && errno == EINTR) {
  }
  ::kill(-pgid, SIGKILL);
  ::_exit(0);
}

struct binding {
  std::shared_ptr<group> g;
  sys::fd guardPipe;  // our write end; closing it lets the guard kill the group
  std::atomic<bool> done{false};

  // A stop function dropped without being called leaves the child bound
  // until we end: the write end stays open on purpose.
  ~binding() {
    if (!done) (void)guardPipe.release();
  }
};

// Starts the guard of `b`'s group. REQUIRES: b.g->mu held, leader not reaped.
void startGuard(binding& b) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return;
  sys::fd readEnd(p[0]);
  b.guardPipe.reset(p[1]);
  // Forked from the caller's thread: block signals so that no handler of
  // ours runs in the guard. No PDEATHSIG: the guard must outlive us.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pgid = b.g->pid;
  int fdLimit = maxFd();
  pid_t pid = ::fork();
  if (pid == 0) guardMain(readEnd.get(), pgid, fdLimit);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) {
    b.guardPipe.reset();
    return;
  }
  readEnd.reset();
  // Join it to the group from here as well, so it holds the group id before
  // we go on.
  bool joined = ::setpgid(pid, pgid) == 0;
  int pfd = sys::pidfdOpen(pid);
  if (pfd < 0) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    b.guardPipe.reset();
    return;
  }
  if (joined) ++b.g->guards;
  sys::procThread::get().adopt(pfd, [g = b.g, pid, joined] {
    std::lock_guard lk(g->mu);
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) == 0 &&
        info.si_pid == 0) {
      return false;
    }
    if (joined) --g->guards;
    return true;
  });
}

}  // namespace

child::child() = default;
child::child(child&&) noexcept = default;

child& child::operator=(child&& other) noexcept {
  if (this != &other) {
    if (impl_) impl_->abandon();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

child::~child() {
  if (impl_) impl_->abandon();
}

int child::pid() const {
  return impl_ ? impl_->g->pid : -1;
}

std::optional<int> child::waitFor(std::chrono::milliseconds timeout) {
  if (!impl_) return -1;
  using clock = std::chrono::steady_clock;
  auto left = std::max(timeout, std::chrono::milliseconds(0));
  // Beyond a year is "forever"; it also keeps the deadline from overflowing.
  if (left > std::chrono::hours(24 * 365)) return impl_->waitUntil(std::nullopt);
  return impl_->waitUntil(clock::now() + left);
}

int child::wait() {
  return impl_ ? *impl_->waitUntil(std::nullopt) : -1;
}

bool child::exited() {
  if (!impl_) return true;
  std::lock_guard lk(impl_->mu);
  if (impl_->status) return true;
  auto st = impl_->g->reapLeader();
  if (st) impl_->finishLocked(*st);
  return st.has_value();
}

std::string child::endText() {
  if (!exited()) return {};
  if (!impl_) return "exit status unknown";
  int st;
  {
    std::lock_guard lk(impl_->mu);
    st = *impl_->status;
  }
  int sig;
  {
    std::lock_guard lk(impl_->g->mu);
    sig = impl_->g->leaderSignal;
  }
  if (st < 0) return "exit status unknown";
  if (sig == 0) return "exit status " + std::to_string(st);
  static const std::pair<int, const char*> kNames[] = {
      {SIGKILL, "killed"},       {SIGTERM, "terminated"},         {SIGINT, "interrupt"},
      {SIGHUP, "hangup"},        {SIGQUIT, "quit"},               {SIGABRT, "aborted"},
      {SIGSEGV, "segmentation fault"}, {SIGPIPE, "broken pipe"}, {SIGBUS, "bus error"},
  };
  for (const auto& [n, name] : kNames) {
    if (n == sig) return std::string("signal: ") + name;
  }
  return "signal: " + std::to_string(sig);
}

int child::exitFd() const {
  return impl_ ? impl_->pidfd.get() : -1;
}

std::string child::output() const {
  if (!impl_ || !impl_->io) return {};
  std::lock_guard lk(impl_->io->mu);
  return impl_->io->captured;
}

void child::kill() {
  if (impl_) impl_->g->kill();
}

result<child> start(command cmd) {
  auto c = launch(std::move(cmd), true);
  if (!c) return c.err();
  child out;
  out.impl_ = std::move(c).value();
  return out;
}

status sys::startDetached(command cmd) {
  auto c = launch(std::move(cmd), false);
  if (!c) return c.err();
  (*c)->abandon();
  return {};
}

std::function<void()> bindChild(child& c) {
  if (!c.impl_) return [] {};
  auto b = std::make_shared<binding>();
  b->g = c.impl_->g;
  {
    std::lock_guard lk(b->g->mu);
    if (!b->g->leaderReaped) startGuard(*b);
  }
  return [b] {
    if (b->done.exchange(true)) return;
    std::lock_guard lk(b->g->mu);
    b->g->killLocked();
    b->guardPipe.reset();
  };
}

}  // namespace tolm::platform
