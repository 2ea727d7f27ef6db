/*
 * Runs a child through fork and exec and talks to it over three nonblocking pipes. start hands
 * back a proc holding our pipe ends and the pid; write, readMore and waitEnd then wait in poll
 * against an absolute deadline. readMore and waitEnd empty standard error as they go, so a child
 * that writes much there does not stall on a full pipe. The pid stays above zero until kill or
 * waitEnd has reaped the child, and the code that sends signals relies on that.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "proc.h"

extern char** environ;

namespace tolmvps {

namespace {

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Rounds down, so with less than a millisecond left the deadline counts as passed. The cap of 1 <<
// 30 ms, about 12 days, keeps the value inside poll's int.
int msLeft(proc::clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - proc::clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

}  // namespace

struct proc::impl {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;

  void closeAll() {
    for (int* fd : {&in, &out, &err}) closeFd(*fd);
  }
  ~impl() { closeAll(); }
};

tolm::result<proc> proc::start(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env) {
  if (argv.empty()) return tolm::error("no program");
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& add : env) {
      // The compared prefix includes the '=', so an added PATH=/x drops our PATH=... but leaves
      // PATH2=... alone.
      auto eq = add.find('=');
      if (entry.substr(0, eq + 1) == std::string_view(add).substr(0, eq + 1)) replaced = true;
    }
    if (!replaced) envText.emplace_back(entry);
  }
  envText.insert(envText.end(), env.begin(), env.end());
  // These pointers reach into argv and envText, so neither may change from here on. They are built
  // before fork because allocating in the child could deadlock on a heap lock another thread held.
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  auto fail = [&](const char* what) {
    // Reads errno before closing anything, as close may change it. Ends not opened yet are still
    // -1, which closeFd passes over.
    tolm::error e(std::string(what) + ": " + std::strerror(errno));
    for (int* p : {inPipe, outPipe, errPipe}) {
      closeFd(p[0]);
      closeFd(p[1]);
    }
    return e;
  };
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
      ::pipe2(errPipe, O_CLOEXEC) != 0)
    return fail("pipe");
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return fail("fork");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Had the panel died before prctl took effect, no death signal would come; a changed parent
    // pid shows that.
    if (::getppid() != parent) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::setpgid(0, 0);
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  proc p;
  p.impl_->pid = pid;
  // The child's ends must go on our side: while we held outPipe[1] or errPipe[1], reading would
  // never reach the end of the stream.
  closeFd(inPipe[0]);
  closeFd(outPipe[1]);
  closeFd(errPipe[1]);
  p.impl_->in = inPipe[1];
  p.impl_->out = outPipe[0];
  p.impl_->err = errPipe[0];
  // drainErr reads until nothing is left, which would block without O_NONBLOCK.
  for (int fd : {p.impl_->in, p.impl_->out, p.impl_->err})
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return p;
}

proc::proc() : impl_(std::make_unique<impl>()) {}

// Delegates to proc() so that the assignment finds an impl_ to kill and swap.
proc::proc(proc&& o) noexcept : proc() { *this = std::move(o); }

proc& proc::operator=(proc&& o) noexcept {
  if (this != &o) {
    kill();
    std::swap(impl_, o.impl_);
    pending_ = std::move(o.pending_);
    err_ = std::move(o.err_);
  }
  return *this;
}

proc::~proc() { kill(); }

bool proc::started() const { return impl_->pid > 0; }

std::function<void()> proc::killer() const {
  pid_t group = impl_->pid;
  return [group] {
    if (group > 0) ::kill(-group, SIGKILL);
  };
}

void proc::kill() {
  // The child makes its group itself after fork, so the group may not exist yet; the second signal
  // reaches the child even then. With a pid of -1 the first call would hit process 1 and the
  // second everything we may signal.
  if (impl_->pid > 0) {
    ::kill(-impl_->pid, SIGKILL);
    ::kill(impl_->pid, SIGKILL);
    while (::waitpid(impl_->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    impl_->pid = -1;
  }
  impl_->closeAll();
}

void proc::drainErr() {
  char buf[4096];
  while (impl_->err >= 0) {
    ssize_t n = ::read(impl_->err, buf, sizeof buf);
    if (n > 0) {
      keepErr(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) closeFd(impl_->err);
    return;
  }
}

bool proc::write(std::string_view bytes, clock::time_point deadline) {
  while (!bytes.empty()) {
    if (impl_->in < 0) return false;
    ssize_t n = ::write(impl_->in, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    // The pipe is full, so wait for room. An interrupted poll returns -1 and leads back to the
    // write.
    pollfd p{impl_->in, POLLOUT, 0};
    int left = msLeft(deadline);
    if (left == 0 || ::poll(&p, 1, left) == 0) return false;
  }
  return true;
}

proc::more proc::readMore(clock::time_point deadline) {
  char buf[16384];
  for (;;) {
    if (impl_->out < 0) return more::eof;
    pollfd fds[2] = {{impl_->out, POLLIN, 0}, {impl_->err, POLLIN, 0}};
    int left = msLeft(deadline);
    if (left == 0) return more::timeout;
    int r = ::poll(fds, impl_->err >= 0 ? 2 : 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return more::timeout;
    if (impl_->err >= 0 && fds[1].revents) drainErr();
    // Only standard error had something; wait on with the same deadline.
    if (!fds[0].revents) continue;
    ssize_t n = ::read(impl_->out, buf, sizeof buf);
    if (n > 0) {
      pending_.append(buf, static_cast<std::size_t>(n));
      return more::data;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      closeFd(impl_->out);
      drainErr();
      return more::eof;
    }
  }
}

bool proc::waitEnd(std::chrono::milliseconds bound) {
  if (impl_->pid <= 0) return true;
  auto deadline = clock::now() + bound;
  for (;;) {
    drainErr();
    int status = 0;
    pid_t r = ::waitpid(impl_->pid, &status, WNOHANG);
    // A group outlasts its leader while members remain, so the signal still reaches what the child
    // left running.
    if (r == impl_->pid) {
      ::kill(-impl_->pid, SIGKILL);
      impl_->pid = -1;
      drainErr();
      return true;
    }
    int left = msLeft(deadline);
    if (left == 0) return false;
    // The child's exit does not wake poll by itself, so waitpid is asked again at least every 50
    // ms. With no descriptor, poll is a plain sleep.
    pollfd p{impl_->err, POLLIN, 0};
    ::poll(&p, impl_->err >= 0 ? 1 : 0, std::min(left, 50));
  }
}

}  // namespace tolmvps
