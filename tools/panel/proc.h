// A child process with pipes to its standard input, output and error, for the
// panel's SSH sessions. The child runs in a process group of
// its own and dies with the panel (PR_SET_PDEATHSIG), so no ssh outlives it.
//
// Thread safety: one thread uses a proc at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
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
  proc() = default;
  proc(proc&& o) noexcept;
  proc& operator=(proc&& o) noexcept;
  ~proc();  // kills the group and reaps the child

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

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
  void drainErr();
  void closeAll();

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int errFd_ = -1;
  std::string pending_;  // output read past the last end line
  std::string err_;
};

}  // namespace tolmvps
