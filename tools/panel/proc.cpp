#include "proc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace tolmvps {

namespace {

constexpr std::size_t kErrTail = 4000;

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int msLeft(proc::clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - proc::clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

}  // namespace

tolm::result<proc> proc::start(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env) {
  if (argv.empty()) return tolm::error("no program");
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& add : env) {
      auto eq = add.find('=');
      if (entry.substr(0, eq + 1) == std::string_view(add).substr(0, eq + 1)) replaced = true;
    }
    if (!replaced) envText.emplace_back(entry);
  }
  envText.insert(envText.end(), env.begin(), env.end());
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  auto fail = [&](const char* what) {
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
  p.pid_ = pid;
  closeFd(errPipe[1]);
  p.errFd_ = errPipe[0];
  closeFd(inPipe[0]);
  closeFd(outPipe[1]);
  p.in_ = inPipe[1];
  p.out_ = outPipe[0];
  for (int fd : {p.in_, p.out_, p.errFd_}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return p;
}

proc::proc(proc&& o) noexcept { *this = std::move(o); }

proc& proc::operator=(proc&& o) noexcept {
  if (this != &o) {
    kill();
    pid_ = std::exchange(o.pid_, -1);
    in_ = std::exchange(o.in_, -1);
    out_ = std::exchange(o.out_, -1);
    errFd_ = std::exchange(o.errFd_, -1);
    pending_ = std::move(o.pending_);
    err_ = std::move(o.err_);
  }
  return *this;
}

proc::~proc() { kill(); }

void proc::closeAll() {
  closeFd(in_);
  closeFd(out_);
  closeFd(errFd_);
}

void proc::kill() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  closeAll();
}

void proc::drainErr() {
  char buf[4096];
  while (errFd_ >= 0) {
    ssize_t n = ::read(errFd_, buf, sizeof buf);
    if (n > 0) {
      err_.append(buf, static_cast<std::size_t>(n));
      if (err_.size() > kErrTail) err_.erase(0, err_.size() - kErrTail);
      continue;
    }
    if (n == 0) closeFd(errFd_);
    return;
  }
}

bool proc::write(std::string_view bytes, clock::time_point deadline) {
  while (!bytes.empty()) {
    if (in_ < 0) return false;
    ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{in_, POLLOUT, 0};
    int left = msLeft(deadline);
    if (left == 0 || ::poll(&p, 1, left) == 0) return false;
  }
  return true;
}

proc::readEnd proc::readUntil(std::string_view endLine, std::size_t limit,
                              clock::time_point deadline, std::string& got) {
  std::string want = "\n" + std::string(endLine) + "\n";
  char buf[16384];
  for (;;) {
    std::string_view view(pending_);
    std::string_view first = std::string_view(want).substr(1);
    if (view.substr(0, first.size()) == first) {
      got.clear();
      pending_.erase(0, first.size());
      return readEnd::ok;
    }
    if (std::size_t at = view.find(want); at != std::string_view::npos) {
      got = pending_.substr(0, at + 1);
      pending_.erase(0, at + want.size());
      return readEnd::ok;
    }
    if (pending_.size() > limit) {
      pending_.clear();
      return readEnd::overflow;
    }
    if (out_ < 0) return readEnd::eof;
    pollfd fds[2] = {{out_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    int left = msLeft(deadline);
    if (left == 0) return readEnd::timeout;
    int r = ::poll(fds, errFd_ >= 0 ? 2 : 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return readEnd::timeout;
    if (errFd_ >= 0 && fds[1].revents) drainErr();
    if (fds[0].revents) {
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n > 0) {
        pending_.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        closeFd(out_);
        drainErr();
        return readEnd::eof;
      }
    }
  }
}

bool proc::waitEnd(std::chrono::milliseconds bound) {
  if (pid_ <= 0) return true;
  auto deadline = clock::now() + bound;
  for (;;) {
    drainErr();
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      ::kill(-pid_, SIGKILL);
      pid_ = -1;
      drainErr();
      return true;
    }
    int left = msLeft(deadline);
    if (left == 0) return false;
    pollfd p{errFd_, POLLIN, 0};
    ::poll(&p, errFd_ >= 0 ? 1 : 0, std::min(left, 50));
  }
}

}  // namespace tolmvps
