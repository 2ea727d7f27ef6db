// Child processes. Every child started by start() is created suspended, put
// into a job object of its own whose last handle kills the whole job, and
// only then resumed, so no process of its tree runs outside the job. The job
// handle lives as long as somebody may still ask for the child; a bound child
// keeps it until its stop function runs or we end.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "platform/sys_windows.h"

namespace tolm::platform {

namespace {

// What a child we kill ends with: the number a killed child has on Linux,
// so callers read the same status on both.
constexpr UINT kKilled = 128 + 9;

struct group {
  std::mutex mu;
  sys::handle process;
  sys::handle job;
  DWORD pid = 0;
  bool bound = false;  // a stop function holds the job
  bool killed = false;
  stopSignal::callback onStop;

  void kill() {
    std::lock_guard lk(mu);
    killed = true;
    if (job) ::TerminateJobObject(job.get(), kKilled);
    if (process) ::TerminateProcess(process.get(), kKilled);
  }
  // A bound child whose stop function was dropped stays bound until we end.
  ~group() {
    if (bound) (void)job.release();
  }
};

// One end of a pipe of ours, read or written with overlapped I/O so one
// thread can serve all three streams and notice the child's end.
struct pipeEnd {
  sys::handle h;
  sys::handle ev;
  OVERLAPPED ov{};
  bool pending = false;
  DWORD size = 0;
  char buf[65536];

  bool open() const { return static_cast<bool>(h); }
  void close() {
    if (pending) {
      ::CancelIoEx(h.get(), &ov);
      DWORD n = 0;
      ::GetOverlappedResult(h.get(), &ov, &n, TRUE);
      pending = false;
    }
    h.reset();
  }
};

struct ioState {
  HANDLE process = nullptr;  // owned by the group, which outlives this thread's use
  pipeEnd in, out, err;
  std::string input;
  std::size_t written = 0;
  outputTo outTo, errTo;
  mutable std::mutex mu;
  std::string captured;
  std::shared_ptr<group> keep;  // the process handle stays open while we run

  void sink(const outputTo& to, const char* p, std::size_t n) {
    if (to.k == outputTo::buffer && to.buf) {
      to.buf->write(std::string_view(p, n));
    } else if (to.k == outputTo::capture) {
      std::lock_guard lk(mu);
      captured.append(p, std::min(n, kCaptureLimit - captured.size()));
    }
  }

  // Starts a read unless one is pending; a read that fails ends the stream.
  void startRead(pipeEnd& e) {
    if (!e.open() || e.pending) return;
    e.ov = OVERLAPPED{};
    e.ov.hEvent = e.ev.get();
    if (::ReadFile(e.h.get(), e.buf, sizeof e.buf, nullptr, &e.ov) ||
        ::GetLastError() == ERROR_IO_PENDING) {
      e.pending = true;
    } else {
      e.h.reset();
    }
  }

  // Collects a finished read; false when the stream has ended.
  bool finishRead(pipeEnd& e, const outputTo& to) {
    DWORD n = 0;
    BOOL ok = ::GetOverlappedResult(e.h.get(), &e.ov, &n, FALSE);
    if (!ok && ::GetLastError() == ERROR_IO_INCOMPLETE) return true;
    e.pending = false;
    if (!ok) {
      e.h.reset();
      return false;
    }
    sink(to, e.buf, n);
    return true;
  }

  void startWrite() {
    if (!in.open() || in.pending) return;
    if (written == input.size()) {
      in.h.reset();
      return;
    }
    in.size = static_cast<DWORD>(std::min<std::size_t>(input.size() - written, sizeof in.buf));
    in.ov = OVERLAPPED{};
    in.ov.hEvent = in.ev.get();
    if (::WriteFile(in.h.get(), input.data() + written, in.size, nullptr, &in.ov) ||
        ::GetLastError() == ERROR_IO_PENDING) {
      in.pending = true;
    } else {
      in.h.reset();  // the child closed its input
    }
  }

  void finishWrite() {
    DWORD n = 0;
    BOOL ok = ::GetOverlappedResult(in.h.get(), &in.ov, &n, FALSE);
    if (!ok && ::GetLastError() == ERROR_IO_INCOMPLETE) return;
    in.pending = false;
    if (!ok) {
      in.h.reset();
      return;
    }
    written += n;
  }

  // What the pipe holds now. The child has ended, so all it wrote is there;
  // anything later comes from a process it left behind, and is not waited for.
  void drain(pipeEnd& e, const outputTo& to) {
    while (e.open()) {
      if (e.pending) {
        DWORD n = 0;
        if (!::GetOverlappedResult(e.h.get(), &e.ov, &n, FALSE)) {
          if (::GetLastError() == ERROR_IO_INCOMPLETE) break;
          e.pending = false;
          break;
        }
        e.pending = false;
        sink(to, e.buf, n);
      }
      startRead(e);
    }
    e.close();
  }

  void run() {
    for (;;) {
      startRead(out);
      startRead(err);
      startWrite();
      if (!in.open() && !out.open() && !err.open()) break;
      HANDLE evs[4];
      pipeEnd* which[4];
      DWORD n = 0;
      // Streams come before the process: when both are ready, output first.
      for (pipeEnd* e : {&out, &err, &in}) {
        if (e->open() && e->pending) which[n] = e, evs[n++] = e->ev.get();
      }
      evs[n] = process;
      DWORD r = ::WaitForMultipleObjects(n + 1, evs, FALSE, INFINITE);
      if (r == WAIT_OBJECT_0 + n || r == WAIT_FAILED) {
        in.close();
        drain(out, outTo);
        drain(err, errTo);
        break;
      }
      pipeEnd* e = which[r - WAIT_OBJECT_0];
      if (e == &in) {
        finishWrite();
      } else {
        finishRead(*e, e == &out ? outTo : errTo);
      }
    }
    keep.reset();
  }
};

// The child's end and our end of one standard stream.
struct stream {
  sys::handle childEnd;
  pipeEnd* ours = nullptr;
};

SECURITY_ATTRIBUTES inheritable() {
  return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

// A pipe: our end overlapped, the child's end plain and inheritable.
status makePipe(pipeEnd& ours, sys::handle& childEnd, bool childWrites) {
  auto pipe = sys::overlappedPipe(childWrites);
  if (!pipe) return pipe.err();
  ours.h = std::move(pipe->ours);
  childEnd = std::move(pipe->child);
  ours.ev.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!ours.ev) return error("pipe: " + sys::errorText(::GetLastError()));
  return {};
}

sys::handle nul(bool write) {
  SECURITY_ATTRIBUTES sa = inheritable();
  return sys::handle(::CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                                   nullptr));
}

// One of our own standard handles as an inheritable copy, else NUL.
sys::handle ourStd(DWORD which, bool write) {
  HANDLE h = ::GetStdHandle(which);
  HANDLE dup = nullptr;
  if (h && h != INVALID_HANDLE_VALUE &&
      ::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &dup, 0, TRUE,
                        DUPLICATE_SAME_ACCESS)) {
    return sys::handle(dup);
  }
  return nul(write);
}

result<stream> openOutput(const outputTo& to, pipeEnd& ours, DWORD which) {
  stream s;
  switch (to.k) {
    case outputTo::inherit:
      s.childEnd = ourStd(which, true);
      break;
    case outputTo::discard:
      s.childEnd = nul(true);
      break;
    case outputTo::file: {
      SECURITY_ATTRIBUTES sa = inheritable();
      s.childEnd.reset(::CreateFileW(to.path.c_str(), FILE_APPEND_DATA,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!s.childEnd) return sys::winError("open", to.path, ::GetLastError());
      break;
    }
    case outputTo::buffer:
    case outputTo::capture:
      if (auto p = makePipe(ours, s.childEnd, true); !p) return p.err();
      s.ours = &ours;
      break;
  }
  if (!s.childEnd) return error("open NUL: " + sys::errorText(::GetLastError()));
  return s;
}

}  // namespace

struct child::impl {
  std::shared_ptr<group> g;
  std::shared_ptr<ioState> io;
  std::thread ioThread;
  std::mutex mu;  // guards status and the finishing below
  std::optional<int> status;

  void finishLocked() {
    DWORD code = 0;
    ::GetExitCodeProcess(g->process.get(), &code);
    if (ioThread.joinable()) ioThread.join();
    status = static_cast<int>(code);
  }

  std::optional<int> waitMs(DWORD ms) {
    if (::WaitForSingleObject(g->process.get(), ms) != WAIT_OBJECT_0) {
      std::lock_guard lk(mu);
      return status;
    }
    std::lock_guard lk(mu);
    if (!status) finishLocked();
    return status;
  }

  // Nobody will wait: the group lives on until the process ends, then the
  // job (and whatever the child left behind, unless bound) goes with it.
  void abandon() {
    std::lock_guard lk(mu);
    if (ioThread.joinable()) ioThread.detach();
    if (status) return;
    auto* keep = new std::shared_ptr<group>(g);
    HANDLE wait = nullptr;
    if (!::RegisterWaitForSingleObject(
            &wait, g->process.get(),
            [](void* p, BOOLEAN) { delete static_cast<std::shared_ptr<group>*>(p); }, keep,
            INFINITE, WT_EXECUTEONLYONCE)) {
      (void)new std::shared_ptr<group>(std::move(*keep));  // held until we end
      delete keep;
    }
  }
};

namespace {

result<std::unique_ptr<child::impl>> launch(command cmd, bool ours) {
  std::string name = sys::text(cmd.program);
  auto fail = [&](const std::string& why) -> error {
    return error("启动 " + name + " 失败：" + why);
  };
  auto path = sys::resolveProgram(cmd.program);
  if (!path) return fail(path.err().message);

  auto io = std::make_shared<ioState>();
  std::unique_lock inherit(sys::inheritMu());
  stream in;
  if (cmd.input) {
    if (auto p = makePipe(io->in, in.childEnd, false); !p) return fail(p.err().message);
  } else {
    in.childEnd = nul(false);
    if (!in.childEnd) return fail("open NUL: " + sys::errorText(::GetLastError()));
  }
  auto out = openOutput(cmd.out, io->out, STD_OUTPUT_HANDLE);
  if (!out) return fail(out.err().message);
  auto err = openOutput(cmd.err, io->err, STD_ERROR_HANDLE);
  if (!err) return fail(err.err().message);

  // Only these three reach the child, whatever else is inheritable now.
  HANDLE list[3] = {in.childEnd.get(), out->childEnd.get(), err->childEnd.get()};
  SIZE_T attrSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<unsigned char> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  bool haveList = ::InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) &&
                  ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list,
                                              sizeof list, nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  if (ours) {
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
  }
  si.StartupInfo.hStdInput = list[0];
  si.StartupInfo.hStdOutput = list[1];
  si.StartupInfo.hStdError = list[2];
  if (haveList) si.lpAttributeList = attrs;

  std::wstring line = sys::quoteArg(path->native());
  for (const auto& a : cmd.args) line += L" " + sys::quoteArg(sys::widen(a));
  std::wstring env;
  if (!cmd.env.empty()) env = sys::envBlock(cmd.env);
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  if (haveList) flags |= EXTENDED_STARTUPINFO_PRESENT;

  PROCESS_INFORMATION pi{};
  BOOL made = ::CreateProcessW(path->c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                               env.empty() ? nullptr : env.data(),
                               cmd.cwd ? cmd.cwd->c_str() : nullptr, &si.StartupInfo, &pi);
  DWORD madeErr = ::GetLastError();
  if (haveList) ::DeleteProcThreadAttributeList(attrs);
  in.childEnd.reset();
  out->childEnd.reset();
  err->childEnd.reset();
  inherit.unlock();
  if (!made) return fail(sys::errorText(madeErr));

  auto g = std::make_shared<group>();
  g->process.reset(pi.hProcess);
  g->pid = pi.dwProcessId;
  sys::handle thread(pi.hThread);
  if (ours) {
    // Without a job the child still runs; it is then killed on its own.
    sys::handle job(::CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job &&
        ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                  sizeof limits) &&
        ::AssignProcessToJobObject(job.get(), pi.hProcess)) {
      g->job = std::move(job);
    }
  }
  ::ResumeThread(thread.get());

  auto c = std::make_unique<child::impl>();
  c->g = g;
  if (io->in.open() || io->out.open() || io->err.open()) {
    io->process = g->process.get();
    io->keep = g;
    if (cmd.input) io->input = std::move(*cmd.input);
    io->outTo = cmd.out;
    io->errTo = cmd.err;
    c->io = io;
    c->ioThread = std::thread([io] { io->run(); });
  }
  std::weak_ptr<group> weak = g;
  auto cb = cmd.stop.onStop([weak] {
    if (auto gg = weak.lock()) gg->kill();
  });
  {
    std::lock_guard lk(g->mu);
    g->onStop = std::move(cb);
  }
  return c;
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
  return impl_ ? static_cast<int>(impl_->g->pid) : -1;
}

std::optional<int> child::waitFor(std::chrono::milliseconds timeout) {
  if (!impl_) return -1;
  auto ms = std::max<std::int64_t>(timeout.count(), 0);
  // Beyond INFINITE's range is "forever".
  DWORD wait = ms >= static_cast<std::int64_t>(INFINITE) ? INFINITE : static_cast<DWORD>(ms);
  return impl_->waitMs(wait);
}

int child::wait() {
  return impl_ ? *impl_->waitMs(INFINITE) : -1;
}

bool child::exited() {
  return !impl_ || impl_->waitMs(0).has_value();
}

std::string child::endText() {
  if (!exited()) return {};
  if (!impl_) return "exit status unknown";
  int st;
  {
    std::lock_guard lk(impl_->mu);
    st = *impl_->status;
  }
  bool killed;
  {
    std::lock_guard lk(impl_->g->mu);
    killed = impl_->g->killed;
  }
  if (killed && st == static_cast<int>(kKilled)) return "signal: killed";
  return "exit status " + std::to_string(static_cast<unsigned>(st));
}

// Windows has no descriptor for a process's end; event loops wait on the
// child with wait() on a thread instead.
int child::exitFd() const {
  return -1;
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
  auto g = c.impl_->g;
  {
    std::lock_guard lk(g->mu);
    g->bound = static_cast<bool>(g->job);
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [g, done] {
    if (done->exchange(true)) return;
    std::lock_guard lk(g->mu);
    g->bound = false;
    g->killed = true;
    // Closing the job kills the whole tree; ending it first gives the child
    // the status a killed one has.
    if (g->job) ::TerminateJobObject(g->job.get(), kKilled);
    g->job.reset();
    ::TerminateProcess(g->process.get(), kKilled);
  };
}

}  // namespace tolm::platform
