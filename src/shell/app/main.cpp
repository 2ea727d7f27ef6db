// The desktop's start routine: configuration, the single-instance lock, the
// window with its bindings, the tray and the managers in their order, the
// message loop, and the shutdown in its order.

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shell/flow/desktop.h"
#include "shell/host/testctl.h"
#include "shell/host/webview.h"
#include "shell/start/background.h"
#include "shell/start/cmdline.h"
#include "shell/start/config.h"
#include "shell/start/uitimer.h"
#include "shell/tray/autostart.h"
#include "shell/tray/instance.h"
#include "shell/tray/tray.h"
#include "shell/window/msgbox.h"
#include "shell/window/window.h"

namespace {

namespace fs = std::filesystem;
namespace shell = tolm::shell;
using namespace std::chrono_literals;

std::string env(const char* name) {
  return tolm::platform::getEnv(name);
}

// Without a working web view there is nothing to show the user but this.
void cannotStart(const tolm::error& e) {
  std::string text =
      "无法启动内置浏览器内核 WebKitGTK。\n\n请先安装「WebKitGTK」：sudo apt install "
      "libwebkit2gtk-4.1-0\n\n" +
      e.message;
  std::cerr << text << "\n";
  shell::msgBox(text, shell::boxKind::error);
}

// The window comes up once: on the page's tolmReady or after four seconds,
// whichever is first. A background start of a configured program stays in
// the tray instead, or comes up minimised where no tray shows the program.
class reveal {
 public:
  reveal(GtkWindow* w, bool background) : w_(w), background_(background) {}
  // Whether a tray shows the program; until it is set, none does.
  std::function<bool()> inTray;
  void operator()() {
    std::call_once(once_, [this] {
      if (!background_) {
        shell::showWindow(w_);
      } else if (!inTray || !inTray()) {
        shell::showMinimized(w_);
      }
    });
  }

 private:
  GtkWindow* w_;
  bool background_;
  std::once_flag once_;
};

// A click that toggles: a window in front goes to the tray, any other comes up.
void toggleWindow(GtkWindow* w) {
  if (shell::windowInFront(w)) {
    shell::hideWindow(w);
  } else {
    shell::bringUp(w);
  }
}

// The commands a test may send through the control socket.
std::map<std::string, shell::testCommand> testCommands(shell::webView& view, GtkWindow* w,
                                                       shell::tray& t) {
  return {
      {"window",
       [&view, w](const tolm::json&) {
         return tolm::json{{"ok", true},
                           {"shown", shell::windowShown(w)},
                           {"front", shell::windowInFront(w)},
                           {"minimized", shell::windowMinimized(w)},
                           {"maximized", shell::zoomed(w)},
                           {"rendering", shell::renderingName(view.drawing())}};
       }},
      {"tray",
       [&t](const tolm::json&) {
         return tolm::json{{"ok", true}, {"menu", t.menuLabels()}};
       }},
      {"quit",
       [&t](const tolm::json&) {
         t.quit();
         return tolm::json{{"ok", true}};
       }},
      {"open",
       [w](const tolm::json&) {
         shell::bringUp(w);
         return tolm::json{{"ok", true}};
       }},
      {"close",
       [w](const tolm::json&) {
         shell::closeWindow(w);
         return tolm::json{{"ok", true}};
       }},
  };
}

}  // namespace

int main(int argc, char** argv) {
  // Gates, relays and children each hold descriptors; a low soft limit only
  // makes them fail sooner. Failing to raise it changes nothing else.
  if (auto raised = tolm::platform::raiseDescriptorLimit(); !raised) {
    std::cerr << raised.err().message << "\n";
  }
  tolm::platform::ignoreBrokenPipes();  // a peer that leaves is an error, never our end
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const fs::path data = tolm::platform::dataDir();
  const shell::loadedConfig loaded = shell::loadConfig(args, env, data);
  if (loaded.exitCode) {
    std::cerr << loaded.usage;
    return *loaded.exitCode;
  }
  if (shell::alreadyRunning(env, data)) return 0;

  std::error_code ec;
  fs::create_directories(data / "webview2", ec);  // the view reports what it cannot write

  shell::webViewOptions options;
  options.dataDir = data / "webview2";
  options.background = shell::startupBackground(loaded.cfg.Theme);
  auto created = shell::webView::create(options);
  if (!created) {
    cannotStart(created.err());
    return 1;
  }
  std::unique_ptr<shell::webView> view = std::move(*created);
  GtkWindow* win = view->window();
  const shell::winSize size = shell::initialSize();
  shell::sizeWindow(win, size);

  reveal show(win, loaded.startInBackground && !loaded.openWizardFirst);
  view->bind(
      "tolmReady",
      [&](const tolm::json&) -> tolm::result<tolm::json> {
        view->dispatch([&] { show(); });
        return tolm::json();
      },
      shell::anyOwnPage());
  shell::uiTimer revealLater([&](std::function<void()> fn) { view->dispatch(std::move(fn)); }, 4s,
                             [&] { show(); });

  std::unique_ptr<shell::tray> tray = shell::tray::start({.open = [win] { shell::bringUp(win); },
                                                          .toggle = [win] { toggleWindow(win); },
                                                          .quit = [&] { view->terminate(); }},
                                                         data);
  show.inTray = [&] { return tray->hosted(); };
  shell::watchMaximized(win, [&](bool maximized) {
    view->dispatch([&, maximized] {
      view->eval(std::string("window.__tolmMaxChanged&&window.__tolmMaxChanged(") +
                 (maximized ? "true" : "false") + ")");
    });
  });
  view->onClose([&] {
    if (tray->quitting()) return false;
    tray->windowClosed(win);
    return true;
  });
  shell::makeFrameless(win);
  shell::installWindowControls(*view, win);

  shell::desktop desk({.ui = *view,
                       .box = shell::msgBox,
                       .dataDir = data,
                       .sshConfig = tolm::platform::homeDir() / ".ssh" / "config",
                       .autostartOn = shell::autostartOn,
                       .setAutostart = shell::setAutostart},
                      loaded, shell::initialDesktopKey(env));
  desk.bindBridge();
  desk.installScript();
  desk.startManagers();
  tray->setSplit([&] {
    shell::bringUp(win);
    desk.openSplit(false);
  });
  desk.bindWizard();
  view->onWebProcessGone([&](const std::string& shown) { desk.restorePage(shown); });
  view->onLoadFailed(
      [&](const std::string& uri, const std::string& why) { desk.pageFailed(uri, why); });
  shell::onShowRequest([&] { view->dispatch([win] { shell::bringUp(win); }); });

  std::unique_ptr<shell::testControl> control;
  if (const std::string sock = env("TOLM_TEST_CONTROL"); !sock.empty()) {
    auto started = shell::startTestControl(*view, sock, testCommands(*view, win, *tray));
    if (!started) {
      std::cerr << started.err().message << "\n";
      return 1;
    }
    control = std::move(*started);
  }

  // What follows the loop, or stands in for it when the display is gone.
  auto shutdown = [&] {
    control.reset();
    shell::onShowRequest({});
    desk.shutdown();
  };
  // A logout or a kill ends the program as the tray's quit does.
  shell::onSessionEnd([&] { tray->quit(); }, shutdown);

  desk.begin();
  view->run();
  shutdown();
  return 0;
}
