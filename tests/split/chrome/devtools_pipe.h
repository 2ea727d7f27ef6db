// Chromium's DevTools protocol over --remote-debugging-pipe, through two named
// pipes, so a test can drive a real browser without a debugging port.
//
//   DevToolsPipe dt(tmp / "devtools");
//   Child chromium(dt.wrap({"/usr/bin/chromium", "--headless", ...}), opts);
//   json r = dt.call("Target.getTargets");
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"

namespace tolm::split::testing {

class DevToolsPipe {
 public:
  // Makes the two pipes in `dir` (created when missing).
  explicit DevToolsPipe(const std::filesystem::path& dir);
  ~DevToolsPipe();
  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;

  bool ok() const { return in_ >= 0 && out_ >= 0; }

  // A command line that runs `argv` with the pipes as its descriptors 3 and 4
  // and --remote-debugging-pipe added.
  std::vector<std::string> wrap(std::vector<std::string> argv) const;

  // Sends one command (to `session` when not empty) and returns its answer's
  // "result", or an object with "error" when it failed or no answer came
  // within `bound`. Events read on the way are dropped.
  json call(const std::string& method, json params = json::object(),
            const std::string& session = "",
            std::chrono::milliseconds bound = std::chrono::seconds(30));

 private:
  std::filesystem::path toBrowser_, fromBrowser_;
  int in_ = -1;   // the browser reads it
  int out_ = -1;  // the browser writes it
  int next_ = 1;
  std::string pending_;
};

}  // namespace tolm::split::testing
