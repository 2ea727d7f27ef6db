// The Windows edition's start routine: configuration, the single-instance
// lock, the window off-screen, the reveal, the tray, the frame and the
// controls, in their order; then the desktop's flows; the message loop; and
// the shutdown in its order.
//
// The flows (page bridge, connection, split routing, onboarding) come in
// through makeFlows, so that the routine runs, and is tested, without them.
//
// Thread safety: runDesktop runs on the thread that becomes the UI thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/host/webview_windows.h"
#include "shell/start/config.h"
#include "shell/tray/tray_windows.h"

namespace tolm::shell {

// What the flows are given once the window, the tray and the controls exist.
struct shellParts {
  webView& view;
  hwnd window;
  tray& icon;
  const loadedConfig& loaded;
  std::filesystem::path dataDir;
};

// The desktop's flows: made (binding their page functions) before the loop,
// begun just before it, shut down after it while the window still exists.
class desktopFlows {
 public:
  virtual ~desktopFlows() = default;
  virtual void begin() = 0;
  virtual void shutdown() = 0;
};

using makeFlows = std::function<std::unique_ptr<desktopFlows>(shellParts&)>;

// The text of the box shown when the web view cannot be created.
std::string missingRuntimeText();

// The start routine. `args` excludes the program's name. Returns the exit
// status: 0 after the loop or when another instance runs, 1 when the web
// view cannot be created (after the box), 2 for a bad command line.
int runDesktop(const std::vector<std::string>& args, const envLookup& env, const makeFlows& make);

// This process's arguments as UTF-8, without the program's name.
std::vector<std::string> commandLineArgs();

}  // namespace tolm::shell
