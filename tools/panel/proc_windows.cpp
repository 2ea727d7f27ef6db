// The Windows proc: the child is created suspended, put into a job object
// that kills it and all it starts when the last handle goes (when the panel
// ends, however it ends), and only then resumed. Its three streams are pipes
// whose ends of ours are overlapped, so one wait serves a deadline as poll
// does on Linux.
#include <windows.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/sys_windows.h"
#include "proc.h"

namespace tolmvps {

namespace sys = tolm::platform::sys;

namespace {

// 137, the status a Unix shell reports for a process ended by SIGKILL.
constexpr UINT kKilled = 128 + 9;

// Never negative, which as a DWORD would be a huge wait, and capped at 1 << 30 so that it cannot
// equal INFINITE.
DWORD msLeft(proc::clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - proc::clock::now());
  return left.count() < 0 ? 0 : static_cast<DWORD>(std::min<long long>(left.count(), 1 << 30));
}

// The child and its job, kept open while someone may still kill them.
struct tree {
  sys::handle process;
  sys::handle job;
  void kill() const {
    // The job takes the whole tree down; the process handle covers a child that could not be put
    // into a job.
    if (job) ::TerminateJobObject(job.get(), kKilled);
    if (process) ::TerminateProcess(process.get(), kKilled);
  }
};

// One overlapped end of ours, with at most one transfer under way.
struct pipeEnd {
  sys::handle h;
  sys::handle ev;
  // The system writes to ov and buf while a transfer is under way, so a pipeEnd must not move or
  // be freed until then. proc's moves therefore swap the pointer to impl and leave the pipeEnds
  // where they are.
  OVERLAPPED ov{};
  bool pending = false;
  char buf[16384];

  bool open() const { return static_cast<bool>(h); }
  void close() {
    // Cancelling only asks. The waiting GetOverlappedResult (TRUE) returns once the system has let
    // go of ov and the buffer, and only then may they be reused or freed.
    if (pending) {
      ::CancelIoEx(h.get(), &ov);
      DWORD n = 0;
      ::GetOverlappedResult(h.get(), &ov, &n, TRUE);
      pending = false;
    }
    h.reset();
  }
  // Starts a read unless one is under way; a failed start ends the stream.
  void startRead() {
    if (!open() || pending) return;
    ov = OVERLAPPED{};
    ov.hEvent = ev.get();
    // A read that finishes at once also counts as pending: its event is set and finishRead
    // collects the bytes, so both cases take one path.
    if (::ReadFile(h.get(), buf, sizeof buf, nullptr, &ov) || ::GetLastError() == ERROR_IO_PENDING) {
      pending = true;
    } else {
      h.reset();
    }
  }
  // The bytes of a finished read: -1 while it is under way, 0 at the end.
  long finishRead() {
    DWORD n = 0;
    // FALSE asks without waiting. An error other than "incomplete", such as the child having
    // closed its end, closes the handle and reports 0.
    if (!::GetOverlappedResult(h.get(), &ov, &n, FALSE)) {
      if (::GetLastError() == ERROR_IO_INCOMPLETE) return -1;
      pending = false;
      h.reset();
      return 0;
    }
    pending = false;
    // This can be 0 with the handle still open, after an empty write by the child. Callers tell
    // that from the end of the stream by open().
    return static_cast<long>(n);
  }
};

tolm::status openEnd(pipeEnd& ours, sys::handle& childEnd, bool childWrites) {
  auto pipe = sys::overlappedPipe(childWrites);
  if (!pipe) return pipe.err();
  ours.h = std::move(pipe->ours);
  childEnd = std::move(pipe->child);
  // Manual reset, so a wait does not use up the signal; starting the next transfer clears it.
  ours.ev.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!ours.ev) return tolm::error("pipe: " + sys::errorText(::GetLastError()));
  return {};
}

}  // namespace

// The tree is shared with the functions killer() returned, so its handles stay valid for them
// after this proc lets go.
struct proc::impl {
  std::shared_ptr<tree> t;
  pipeEnd in, out, err;

  void closeAll() {
    for (pipeEnd* e : {&in, &out, &err}) e->close();
  }
  ~impl() { closeAll(); }
};

tolm::result<proc> proc::start(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env) {
  if (argv.empty()) return tolm::error("no program");
  auto fail = [&](const std::string& why) {
    return tolm::error("start " + argv[0] + ": " + why);
  };
  auto path = sys::resolveProgram(tolm::platform::fromUtf8(argv[0]));
  if (!path) return fail(path.err().message);
  std::vector<std::pair<std::string, std::string>> extra;
  for (const std::string& e : env) {
    // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c"; an entry without
    // one gets an empty value.
    auto eq = e.find('=');
    extra.emplace_back(e.substr(0, eq), eq == std::string::npos ? "" : e.substr(eq + 1));
  }
  std::wstring envText = sys::envBlock(extra);
  // CreateProcessW takes one command line, not a list, so each argument is quoted by itself. The
  // resolved path stands in for argv[0].
  std::wstring line = sys::quoteArg(path->native());
  for (std::size_t i = 1; i < argv.size(); ++i) line += L" " + sys::quoteArg(sys::widen(argv[i]));

  proc p;
  impl& io = *p.impl_;
  // Held from making the inheritable ends until our copies are closed. A process started meanwhile
  // under the same lock cannot inherit them and keep a pipe open after this child has ended.
  std::unique_lock inherit(sys::inheritMu());
  sys::handle childIn, childOut, childErr;
  for (auto [ours, theirs, writes] : {std::tuple{&io.in, &childIn, false},
                                      std::tuple{&io.out, &childOut, true},
                                      std::tuple{&io.err, &childErr, true}}) {
    if (auto st = openEnd(*ours, *theirs, writes); !st) return fail(st.err().message);
  }
  // Only these three reach the child, whatever else is inheritable now.
  HANDLE list[3] = {childIn.get(), childOut.get(), childErr.get()};
  // The first call only reports the size needed; the second, on a buffer of that size, sets the
  // list up.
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
  si.StartupInfo.hStdInput = list[0];
  si.StartupInfo.hStdOutput = list[1];
  si.StartupInfo.hStdError = list[2];
  if (haveList) si.lpAttributeList = attrs;
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  if (haveList) flags |= EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION pi{};
  // The command line is passed as a writable buffer because CreateProcessW may modify it.
  BOOL made = ::CreateProcessW(path->c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                               envText.data(), nullptr, &si.StartupInfo, &pi);
  // Saved now, since the cleanup calls below may overwrite the last error.
  DWORD madeErr = ::GetLastError();
  if (haveList) ::DeleteProcThreadAttributeList(attrs);
  // Once these are closed only the child's side holds the writing ends of output and error, so our
  // reads end when it is gone.
  childIn.reset();
  childOut.reset();
  childErr.reset();
  inherit.unlock();
  if (!made) return fail(sys::errorText(madeErr));

  io.t = std::make_shared<tree>();
  io.t->process.reset(pi.hProcess);
  sys::handle thread(pi.hThread);
  // Without a job the child still runs; it is then killed on its own.
  sys::handle job(::CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job &&
      ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                sizeof limits) &&
      ::AssignProcessToJobObject(job.get(), pi.hProcess)) {
    // Kept only when the limit was set and the child assigned; otherwise the job closes here and
    // tree::kill falls back to the process handle. The child is still suspended, so it cannot have
    // started anything outside the job.
    io.t->job = std::move(job);
  }
  ::ResumeThread(thread.get());
  return p;
}

proc::proc() : impl_(std::make_unique<impl>()) {}

proc::proc(proc&& o) noexcept : proc() { *this = std::move(o); }

proc& proc::operator=(proc&& o) noexcept {
  if (this != &o) {
    // Ends our own child first. After the swap o holds an impl without a child, so its destructor
    // and a later assignment still work.
    kill();
    std::swap(impl_, o.impl_);
    pending_ = std::move(o.pending_);
    err_ = std::move(o.err_);
  }
  return *this;
}

proc::~proc() { kill(); }

bool proc::started() const { return impl_->t != nullptr; }

std::function<void()> proc::killer() const {
  // Holding the tree keeps the process handle open, so Windows cannot give the process id to
  // another program and a late call cannot hit a stranger.
  std::shared_ptr<tree> t = impl_->t;
  return [t] {
    if (t) t->kill();
  };
}

void proc::kill() {
  if (impl_->t) {
    // Termination is only requested here; the wait makes sure the child is gone before its handles
    // are dropped and the pipes closed.
    impl_->t->kill();
    ::WaitForSingleObject(impl_->t->process.get(), INFINITE);
    impl_->t.reset();
  }
  impl_->closeAll();
}

void proc::drainErr() {
  pipeEnd& e = impl_->err;
  while (e.open()) {
    e.startRead();
    // No read under way after startRead means the stream has ended.
    if (!e.pending) return;
    long n = e.finishRead();
    // The read stays under way on purpose: its event is what wakes readMore and waitEnd when error
    // output arrives.
    if (n < 0) return;
    keepErr(e.buf, static_cast<std::size_t>(n));
  }
}

bool proc::write(std::string_view bytes, clock::time_point deadline) {
  pipeEnd& e = impl_->in;
  while (!bytes.empty()) {
    if (!e.open()) return false;
    e.ov = OVERLAPPED{};
    e.ov.hEvent = e.ev.get();
    // At most 1 MiB a turn, which keeps the size within a DWORD; 3 MiB takes at least three turns.
    DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    if (!::WriteFile(e.h.get(), bytes.data(), size, nullptr, &e.ov) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      e.h.reset();  // the child closed its input
      return false;
    }
    e.pending = true;
    // The system reads straight from the caller's bytes, so on a timeout close() must wait out the
    // cancelled write before we return.
    if (::WaitForSingleObject(e.ev.get(), msLeft(deadline)) != WAIT_OBJECT_0) {
      e.close();  // a write cut short leaves the stream unusable
      return false;
    }
    DWORD n = 0;
    BOOL ok = ::GetOverlappedResult(e.h.get(), &e.ov, &n, FALSE);
    e.pending = false;
    if (!ok) {
      e.h.reset();
      return false;
    }
    bytes.remove_prefix(n);
  }
  return true;
}

proc::more proc::readMore(clock::time_point deadline) {
  pipeEnd& out = impl_->out;
  for (;;) {
    if (!out.open()) return more::eof;
    out.startRead();
    // Besides emptying standard error this leaves a read under way on it, without which the wait
    // below would not notice new error output.
    drainErr();
    if (out.pending) {
      long n = out.finishRead();
      if (n > 0) {
        pending_.append(out.buf, static_cast<std::size_t>(n));
        return more::data;
      }
      if (n == 0 && !out.open()) {
        drainErr();
        return more::eof;
      }
    }
    // startRead could not start; the top of the loop reports the end.
    if (!out.open()) continue;
    DWORD left = msLeft(deadline);
    // A timeout leaves the read under way, and the next call collects its bytes, so nothing is
    // lost.
    if (left == 0) return more::timeout;
    HANDLE evs[2] = {out.ev.get(), impl_->err.ev.get()};
    DWORD r = ::WaitForMultipleObjects(impl_->err.open() ? 2 : 1, evs, FALSE, left);
    if (r == WAIT_TIMEOUT) return more::timeout;
  }
}

bool proc::waitEnd(std::chrono::milliseconds bound) {
  if (!impl_->t) return true;
  auto deadline = clock::now() + bound;
  for (;;) {
    drainErr();
    if (::WaitForSingleObject(impl_->t->process.get(), 0) == WAIT_OBJECT_0) {
      // The child itself has ended, but other processes in its job may not have.
      impl_->t->kill();  // what it left behind in its job
      impl_->t.reset();
      drainErr();
      return true;
    }
    DWORD left = msLeft(deadline);
    // The child keeps running and stays ours; the caller may wait again or call kill().
    if (left == 0) return false;
    HANDLE evs[2] = {impl_->t->process.get(), impl_->err.ev.get()};
    ::WaitForMultipleObjects(impl_->err.open() ? 2 : 1, evs, FALSE, std::min<DWORD>(left, 50));
  }
}

}  // namespace tolmvps
