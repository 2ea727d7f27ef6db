// The private-key files the user allowed a page origin to read in this run.
//
// Thread safety: all members may be called from any thread. The lock is held
// only to look at or change the sets, never while the user is asked.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "shell/host/uihost.h"

namespace tolm::shell {

// The answer when the user does not allow the read.
inline constexpr std::string_view kKeyReadRefused = "已取消：你没有允许读取该私钥";

// The question shown when the page of `origin` asks for `path`.
std::string keyReadQuestion(const std::string& origin, const std::string& path);

class keyApprovals {
 public:
  // Succeeds when `path` (compared in lower case) was allowed to `origin`
  // before in this run, or when the user allows it now through `box`. While
  // a question for the same path is open, another request is refused without
  // a second question. An approval holds for the origin it was given to only.
  status approve(const std::string& origin, const std::string& path, const msgBoxFn& box);

 private:
  std::mutex mu_;
  std::set<std::string> allowed_;
  std::set<std::string> asking_;
};

}  // namespace tolm::shell
