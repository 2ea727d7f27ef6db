// One kept-open shell on a watched server: the system ssh running "sh -s"
// there (or sh itself for the panel's own host), fed the sampling functions
// once and then one short call per look.
//
// Thread safety: one thread uses a session at a time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/stop.h"
#include "proc.h"

namespace tolmvps {

// Why a server counts as offline: a short Chinese reason and the SSH
// client's own last words, if any.
struct offlineWhy {
  std::string reason;
  std::string detail;
};

// The ssh command line for a kept-open "sh -s" on `alias`: batch mode (never
// a prompt), keep-alives, and no connection sharing with the user's own.
std::vector<std::string> sshShellCommand(const std::string& alias);
// True for an alias that ssh takes as a host and nothing else.
bool validAlias(const std::string& alias);

class session {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr std::size_t kReplyLimit = 256 * 1024;

  // Starts `argv` and sends the prelude; a failure says why.
  // `stop` kills the shell at once, cutting any wait short.
  static tolm::result<session> open(const std::vector<std::string>& argv,
                                    std::chrono::milliseconds bound, offlineWhy& why,
                                    const tolm::stopSignal& stop);

  // Sends `call` and returns the reply up to the end line, or the reason
  // why none came. After a failure the session is spent.
  std::optional<std::string> ask(std::string_view call, std::chrono::milliseconds bound,
                                 offlineWhy& why, std::size_t limit = kReplyLimit);
  bool alive() const { return p_.started(); }

 private:
  std::optional<std::string> finish(proc::readEnd end, std::string got,
                                    std::chrono::milliseconds bound, std::size_t limit,
                                    offlineWhy& why);
  proc p_;
  tolm::stopSignal::callback cut_;  // destroyed before p_ reaps the child
};

// The last non-empty line of a child's error output.
std::string lastLine(const std::string& text);

}  // namespace tolmvps
