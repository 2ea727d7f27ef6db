// A child process with pipes to its standard input, output and error, for the
// panel's SSH sessions. The child and whatever it starts die with the panel
// (on Linux a process group of its own and PR_SET_PDEATHSIG, on Windows a job
// object that goes with our last handle), so no ssh outlives it.
//
// Thread safety: one thread uses a proc at a time; the function killer()
// returns may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tolmvps {

class proc {
 public:
  using clock = std::chrono::steady_clock;

  // Starts argv[0] (looked up on PATH) with `env` entries ("K=V") added to
  // ours.
  static tolm::result<proc> start(const std::vector<std::string>& argv,
                                  const std::vector<std::string>& env = {});
  proc();
  proc(proc&& o) noexcept;
  proc& operator=(proc&& o) noexcept;
  ~proc();  // kills the group and reaps the child

  bool started() const;
  // Kills the child and everything it started, from any thread, for as long
  // as this proc has not reaped it.
  std::function<void()> killer() const;

  // Writes all of `bytes` to the child's input before `deadline`.
  bool write(std::string_view bytes, clock::time_point deadline);

  enum class readEnd { ok, timeout, eof, overflow };
  // Reads the child's output up to and including the line `endLine`, at most
  // `limit` bytes, before `deadline`. `got` receives the text before the end
  // line. Standard error is drained meanwhile into errTail().
  readEnd readUntil(std::string_view endLine, std::size_t limit, clock::time_point deadline,
                    std::string& got);
  // The last bytes the child wrote to standard error.
  const std::string& errTail() const { return err_; }
  // Waits for the child to end within `bound` and drains its error output;
  // true when it ended.
  bool waitEnd(std::chrono::milliseconds bound);
  // Kills the group now and reaps the child.
  void kill();

 private:
  struct impl;  // the system's handles: proc_linux.cpp, proc_windows.cpp
  enum class more { data, timeout, eof };
  // Waits before `deadline` for output and appends it to pending_, draining
  // standard error meanwhile.
  more readMore(clock::time_point deadline);
  void drainErr();
  void keepErr(const char* bytes, std::size_t n);

  std::unique_ptr<impl> impl_;
  std::string pending_;  // output read past the last end line
  std::string err_;
};

}  // namespace tolmvps
