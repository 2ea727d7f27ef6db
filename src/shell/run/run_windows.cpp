#include "shell/run/run_windows.h"

#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <chrono>
#include <iostream>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/platform.h"
#include "platform/sys_windows.h"
#include "shell/start/background.h"
#include "shell/start/uitimer.h"
#include "shell/tray/instance.h"
#include "shell/window/window_windows.h"

namespace tolm::shell {
namespace {

namespace fs = std::filesystem;
namespace sys = platform::sys;
using namespace std::chrono_literals;

constexpr const char* kRuntimeDownload =
    "https://developer.microsoft.com/zh-cn/microsoft-edge/webview2/";

// A program of the GUI subsystem has no console of its own: the usage goes
// to a redirected standard error, else to the console it was started from.
void printUsage(const std::string& text) {
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) {
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
    err = ::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                        nullptr);
    if (err == INVALID_HANDLE_VALUE) return;
    const std::wstring wide = sys::widen(text);
    DWORD written = 0;
    ::WriteConsoleW(err, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    ::CloseHandle(err);
    return;
  }
  std::cerr << text << std::flush;
}

}  // namespace

std::string missingRuntimeText() {
  return std::string(
             "无法启动内置浏览器内核 WebView2。\n\nWindows 11 已自带；Windows 10 "
             "请先安装「Microsoft Edge WebView2 运行时」：\n") +
         kRuntimeDownload;
}

std::vector<std::string> commandLineArgs() {
  int n = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 1; argv != nullptr && i < n; ++i) out.push_back(sys::narrow(argv[i]));
  if (argv != nullptr) ::LocalFree(argv);
  return out;
}

int runDesktop(const std::vector<std::string>& args, const envLookup& env, const makeFlows& make) {
  const fs::path data = platform::dataDir();
  const loadedConfig loaded = loadConfig(args, env, data);
  if (loaded.exitCode) {
    printUsage(loaded.usage);
    return *loaded.exitCode;
  }
  if (alreadyRunning(env, data)) return 0;

  std::error_code ec;
  fs::create_directories(data / "webview2", ec);  // the runtime reports what it cannot write

  webViewOptions options;
  options.dataDir = data / "webview2";
  options.background = startupBackground(loaded.cfg.Theme);
  options.offscreen = true;
  const winSize size = initialSize();
  options.width = size.width;
  options.height = size.height;
  ::SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR",
                            sys::widen(options.background).c_str());
  auto created = webView::create(options);
  if (!created) {
    std::cerr << created.err().message << "\n";
    msgBox(missingRuntimeText(), boxKind::error);
    return 1;
  }
  std::unique_ptr<webView> view = std::move(*created);
  const hwnd win = view->window();

  // The window comes up once: on the page's tolmReady or after four
  // seconds. A background start of a configured program stays in the tray.
  std::once_flag revealed;
  const bool stayHidden = loaded.startInBackground && !loaded.openWizardFirst;
  auto reveal = [&] {
    std::call_once(revealed, [&] {
      if (stayHidden) {
        ::ShowWindow(win, SW_HIDE);
      } else {
        showWindow(win);
      }
    });
  };
  view->bind(
      "tolmReady",
      [&](const json&) -> result<json> {
        view->dispatch(reveal);
        return json();
      },
      anyOwnPage());
  std::optional<uiTimer> revealLater;
  revealLater.emplace([&](std::function<void()> fn) { view->dispatch(std::move(fn)); }, 4s, reveal);

  std::unique_ptr<tray> icon = startTray(
      win, [&] { view->terminate(); }, data);
  icon->onMax = [&](bool maximized) {
    view->dispatch([&, maximized] {
      view->eval(std::string("window.__tolmMaxChanged&&window.__tolmMaxChanged(") +
                 (maximized ? "true" : "false") + ")");
    });
  };
  makeFrameless(win);
  installWindowControls(*view, win);

  shellParts parts{*view, win, *icon, loaded, data};
  std::unique_ptr<desktopFlows> flows = make(parts);
  flows->begin();
  view->run();
  revealLater.reset();  // before the view it dispatches to goes

  flows->shutdown();
  flows.reset();
  icon.reset();
  view.reset();
  return 0;
}

}  // namespace tolm::shell
