#include "shell/tray/tray_windows.h"

#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <cwchar>
#include <utility>

#include "platform/sys_windows.h"
#include "shell/tray/hintbudget.h"

namespace tolm::shell {
namespace {

namespace sys = platform::sys;

static_assert(sizeof(NOTIFYICONDATAW) == 976, "the shell's 64-bit NOTIFYICONDATAW");

constexpr UINT kIconId = 1;
constexpr UINT kOpen = 1001, kQuit = 1002, kSplit = 1003;
constexpr const wchar_t* kTrayProp = L"tolm.tray";
// Left of this, the window still sits where the off-screen start put it.
constexpr LONG kNeverShown = -20000;
// Asks the window to reveal itself (posted: not inside the show it follows).
constexpr UINT kRevealMessage = WM_APP + 3;

// Copies `text` into a fixed array as UTF-16, cut to fit, ending in a zero.
template <std::size_t N>
void copyText(wchar_t (&dst)[N], const std::string& text) {
  const std::wstring w = sys::widen(text);
  const std::size_t n = w.size() < N - 1 ? w.size() : N - 1;
  std::wmemcpy(dst, w.data(), n);
  std::wmemset(dst + n, L'\0', N - n);
}

NOTIFYICONDATAW iconData(HWND w, UINT flags) {
  NOTIFYICONDATAW d = {};
  d.cbSize = sizeof d;
  d.hWnd = w;
  d.uID = kIconId;
  d.uFlags = flags;
  return d;
}

void raise(HWND w) {
  ::SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ::SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ::SetForegroundWindow(w);
}

struct menuEntry {
  UINT command;  // 0: the separator
  const char* label;
};

std::vector<menuEntry> entries(bool withSplit) {
  std::vector<menuEntry> out = {{kOpen, "打开 Tolmbay"}};
  if (withSplit) out.push_back({kSplit, "浏览器分流"});
  out.push_back({0, ""});
  out.push_back({kQuit, "退出"});
  return out;
}

// The pop-up menu, destroyed with its owner.
class popup {
 public:
  explicit popup(bool withSplit) : m_(::CreatePopupMenu()) {
    for (const auto& e : entries(withSplit)) {
      if (e.command == 0) {
        ::AppendMenuW(m_, MF_SEPARATOR, 0, nullptr);
      } else {
        ::AppendMenuW(m_, MF_STRING, e.command, sys::widen(e.label).c_str());
      }
    }
  }
  ~popup() {
    if (m_ != nullptr) ::DestroyMenu(m_);
  }
  popup(const popup&) = delete;
  popup& operator=(const popup&) = delete;
  HMENU get() const { return m_; }

 private:
  HMENU m_;
};

}  // namespace

HICON__* loadTrayIcon() {
  int size = ::GetSystemMetrics(SM_CXSMICON);
  if (size == 0) size = 16;
  auto* icon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(2),
                                               IMAGE_ICON, size, size, LR_SHARED));
  if (icon == nullptr) icon = ::LoadIconW(nullptr, IDI_APPLICATION);
  return icon;
}

bool isVisible(hwnd w) {
  return ::IsWindowVisible(w) != FALSE;
}

void bringUp(hwnd w) {
  RECT r = {};
  ::GetWindowRect(w, &r);
  if (r.left < kNeverShown) return showWindow(w);
  ::ShowWindow(w, SW_RESTORE);
  raise(w);
}

std::unique_ptr<tray> startTray(hwnd w, std::function<void()> onQuit,
                                const std::filesystem::path& dataDir) {
  std::unique_ptr<tray> t(new tray(w, std::move(onQuit), dataDir));
  t->icon_ = loadTrayIcon();
  t->taskbarMsg_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  ::SetPropW(w, kTrayProp, t.get());
  t->orig_ = reinterpret_cast<void*>(
      ::SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&tray::wndProc)));
  t->add();
  return t;
}

tray::tray(hwnd w, std::function<void()> onQuit, std::filesystem::path dataDir)
    : hwnd_(w), onQuit_(std::move(onQuit)), dataDir_(std::move(dataDir)) {}

tray::~tray() {
  if (::IsWindow(hwnd_) && ::GetPropW(hwnd_, kTrayProp) == this) {
    ::SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(orig_));
    ::RemovePropW(hwnd_, kTrayProp);
  }
  remove();
}

bool tray::add() {
  NOTIFYICONDATAW d = iconData(hwnd_, NIF_MESSAGE | NIF_ICON | NIF_TIP);
  d.uCallbackMessage = kTrayMessage;
  d.hIcon = icon_;
  copyText(d.szTip, "Tolmbay 1.7.0");
  shown_ = ::Shell_NotifyIconW(NIM_ADD, &d) != FALSE;
  return shown_;
}

void tray::remove() {
  if (!shown_) return;
  NOTIFYICONDATAW d = iconData(hwnd_, 0);
  ::Shell_NotifyIconW(NIM_DELETE, &d);
  shown_ = false;
}

void tray::hint() {
  if (hinted_ || !hintBudget(dataDir_)) return;
  hinted_ = true;
  NOTIFYICONDATAW d = iconData(hwnd_, NIF_INFO);
  d.dwInfoFlags = NIIF_INFO;
  copyText(d.szInfoTitle, "Tolmbay 仍在后台运行");
  copyText(d.szInfo, "监控没有中断。点托盘图标重新打开，右键可以退出。");
  ::Shell_NotifyIconW(NIM_MODIFY, &d);
}

void tray::toggle() {
  if (isVisible(hwnd_) && ::GetForegroundWindow() == hwnd_) {
    ::ShowWindow(hwnd_, SW_HIDE);
  } else {
    bringUp(hwnd_);
  }
}

void tray::menu() {
  popup m(static_cast<bool>(onSplit));
  POINT at = {};
  ::GetCursorPos(&at);
  // In front first, or the menu stays open when the user clicks elsewhere.
  ::SetForegroundWindow(hwnd_);
  const UINT cmd = static_cast<UINT>(
      ::TrackPopupMenu(m.get(), TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd_, nullptr));
  ::PostMessageW(hwnd_, WM_NULL, 0, 0);
  switch (cmd) {
    case kOpen:
      bringUp(hwnd_);
      break;
    case kQuit:
      quit();
      break;
    case kSplit:
      if (onSplit) onSplit();
      break;
    default:
      break;
  }
}

void tray::quit() {
  quitting_ = true;
  remove();
  if (onQuit_) onQuit_();
}

std::vector<std::string> tray::menuLabels() const {
  popup m(static_cast<bool>(onSplit));
  std::vector<std::string> out;
  const int n = ::GetMenuItemCount(m.get());
  for (int i = 0; i < n; ++i) {
    wchar_t text[128] = {};
    ::GetMenuStringW(m.get(), static_cast<UINT>(i), text, 128, MF_BYPOSITION);
    out.push_back(sys::narrow(text));
  }
  return out;
}

long long __stdcall tray::wndProc(hwnd w, unsigned msg, unsigned long long wp, long long lp) {
  auto* t = static_cast<tray*>(::GetPropW(w, kTrayProp));
  if (t == nullptr) return ::DefWindowProcW(w, msg, wp, lp);
  return t->handle(msg, wp, lp);
}

long long tray::handle(unsigned msg, unsigned long long wp, long long lp) {
  auto pass = [&] {
    return ::CallWindowProcW(reinterpret_cast<WNDPROC>(orig_), hwnd_, msg, wp, lp);
  };
  if (msg == kTrayMessage) {
    const UINT event = LOWORD(lp);
    if (event == WM_LBUTTONUP || event == WM_LBUTTONDBLCLK) toggle();
    if (event == WM_RBUTTONUP) menu();
    return 0;
  }
  if (msg == WM_CLOSE && !quitting_) {
    ::ShowWindow(hwnd_, SW_HIDE);
    hint();
    return 0;
  }
  if (taskbarMsg_ != 0 && msg == taskbarMsg_) {
    shown_ = false;  // the new Explorer has no icon of ours
    add();
    return pass();
  }
  switch (msg) {
    case kRevealMessage:
      showWindow(hwnd_);
      return 0;
    case WM_SHOWWINDOW: {
      // Shown from outside while still at the off-screen start (a second
      // start restores it): the reveal brings it where it can be seen.
      RECT r = {};
      if (wp != FALSE && ::GetWindowRect(hwnd_, &r) && r.left < kNeverShown) {
        ::PostMessageW(hwnd_, kRevealMessage, 0, 0);
      }
      return pass();
    }
    case WM_DESTROY:
      remove();
      return pass();
    case WM_NCDESTROY: {
      // The window goes: give it back its own procedure first.
      const LRESULT r = pass();
      ::SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(orig_));
      ::RemovePropW(hwnd_, kTrayProp);
      return r;
    }
    case WM_NCCALCSIZE:
      if (wp == TRUE) {
        auto* p = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
        RECT& r = p->rgrc[0];
        const winRect f =
            frameFor({r.left, r.top, r.right, r.bottom}, zoomed(hwnd_), frameMetrics());
        r = RECT{f.L, f.T, f.R, f.B};
        return 0;
      }
      return pass();
    case WM_SIZE:
      if (onMax && wp == SIZE_RESTORED) onMax(false);
      if (onMax && wp == SIZE_MAXIMIZED) onMax(true);
      return pass();
    default:
      return pass();
  }
}

}  // namespace tolm::shell
