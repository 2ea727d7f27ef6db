// The Windows edition's program: the start routine with the desktop's flows.
#include <memory>

#include "platform/autostart.h"
#include "platform/platform.h"
#include "shell/flow/desktop.h"
#include "shell/run/run_windows.h"
#include "shell/window/window_windows.h"

namespace {

namespace shell = tolm::shell;

std::string env(const char* name) {
  return tolm::platform::getEnv(name);
}

// The page bridge, the connection flow, split routing and onboarding, in
// the start routine's order.
class flows final : public shell::desktopFlows {
 public:
  explicit flows(shell::shellParts& p)
      : desk_({.ui = p.view,
               .box = shell::msgBox,
               .dataDir = p.dataDir,
               .sshConfig = tolm::platform::homeDir() / ".ssh" / "config",
               .autostartOn = tolm::platform::autostartOn,
               .setAutostart = tolm::platform::setAutostart},
              p.loaded, shell::initialDesktopKey(env)) {
    // The order matters: openSplit does nothing until startManagers has set its ready flag, so the
    // icon's handler is attached after that call.
    desk_.bindBridge();
    desk_.installScript();
    desk_.startManagers();
    // Copied so that the icon's handler holds only the handle and this object, not `p`, which is a
    // reference parameter of the constructor.
    const shell::hwnd w = p.window;
    p.icon.onSplit = [this, w] {
      shell::bringUp(w);
      desk_.openSplit(false);
    };
    desk_.bindWizard();
    p.view.onWebProcessGone([this](const std::string& shown) { desk_.restorePage(shown); });
    p.view.onLoadFailed(
        [this](const std::string& uri, const std::string& why) { desk_.pageFailed(uri, why); });
  }
  void begin() override { desk_.begin(); }
  void shutdown() override { desk_.shutdown(); }

 private:
  shell::desktop desk_;
};

}  // namespace

int main() {
  // The flows keep `p.view` by reference and register callbacks that hold `this`, so the view must
  // outlive the object made here, and none of those callbacks may run once it is gone.
  return shell::runDesktop(shell::commandLineArgs(), env,
                           [](shell::shellParts& p) { return std::make_unique<flows>(p); });
}
