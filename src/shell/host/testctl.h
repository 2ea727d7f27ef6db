// The test control socket: lets a test drive the running program's window.
// It exists only when main() is asked for it (a test names the socket in the
// environment); nothing of it runs otherwise.
//
// A Unix socket, readable and writable by its owner only. Each line in is one
// JSON object, each line out the answer:
//   {"cmd":"eval","script":BODY}  BODY runs as an async function body in the
//                                 current document: {"ok":true,"value":V} or
//                                 {"ok":false,"error":TEXT}
//   {"cmd":"shot","path":PNG}     a picture of the view: {"ok":true} or an error
//   {"cmd":NAME, ...}             a command of `extra`, given the whole request
//
// Thread safety: connections are served on a thread of the control's own;
// everything that touches the window runs on the UI thread through dispatch.
// Create and destroy the control on the UI thread, while the view lives.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "shell/host/webview.h"

namespace tolm::shell {

// One command of the socket; runs on the UI thread and answers the request.
using testCommand = std::function<json(const json& request)>;

class testControl {
 public:
  ~testControl();  // stops serving; requests still waiting get no answer
  testControl(const testControl&) = delete;
  testControl& operator=(const testControl&) = delete;

  struct impl;
  explicit testControl(std::shared_ptr<impl> p);

 private:
  std::shared_ptr<impl> p_;
};

// Listens on `socketPath` (a stale socket there is replaced; any other file
// is an error).
result<std::unique_ptr<testControl>> startTestControl(webView& view,
                                                      std::filesystem::path socketPath,
                                                      std::map<std::string, testCommand> extra);

}  // namespace tolm::shell
