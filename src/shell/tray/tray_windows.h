// The notification-area icon on Windows, its menu and its balloon hint, and
// the window procedure that carries them and the frameless frame.
//
// startTray() replaces the main window's procedure: the tray's callback
// message toggles the window or opens the menu; a close hides the window
// (until quit()); "TaskbarCreated" adds the icon again after Explorer
// restarts; WM_NCCALCSIZE gives the frameless frame; WM_SIZE reports the
// maximised state to onMax; a window shown from outside (a second start)
// while still at the off-screen start gets the reveal.
//
// Thread safety: everything but quitting() runs on the UI thread, inside
// the message loop. The hooks are called there too.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/window/window_windows.h"

struct HICON__;

namespace tolm::shell {

// The tray's callback message: WM_APP + 1.
inline constexpr unsigned kTrayMessage = 32769;

class tray {
 public:
  ~tray();  // gives the window its procedure back and removes the icon
  tray(const tray&) = delete;
  tray& operator=(const tray&) = delete;

  // Adds the icon (NIM_ADD with message, icon and tip); true when the shell
  // took it.
  bool add();
  void remove();
  // The balloon after a close: once per run, while hintBudget allows it.
  void hint();
  // Hides a window that is visible and in front; brings any other up.
  void toggle();
  // The pop-up menu at the mouse position, and the chosen command.
  void menu();
  // Sets quitting, removes the icon and calls onQuit.
  void quit();
  // Any thread.
  bool quitting() const { return quitting_; }
  // Whether the icon is in the notification area now.
  bool shown() const { return shown_; }
  // The menu's entries as built, "" for the separator.
  std::vector<std::string> menuLabels() const;

  std::function<void(bool)> onMax;
  std::function<void()> onSplit;  // "浏览器分流" only while set

  // The window procedure (public for the system's callback only).
  static long long __stdcall wndProc(hwnd w, unsigned msg, unsigned long long wp, long long lp);

 private:
  friend std::unique_ptr<tray> startTray(hwnd, std::function<void()>, const std::filesystem::path&);
  tray(hwnd w, std::function<void()> onQuit, std::filesystem::path dataDir);
  long long handle(unsigned msg, unsigned long long wp, long long lp);

  hwnd hwnd_;
  HICON__* icon_ = nullptr;
  void* orig_ = nullptr;
  unsigned taskbarMsg_ = 0;
  std::atomic<bool> quitting_{false};
  bool hinted_ = false;
  bool shown_ = false;
  std::function<void()> onQuit_;
  std::filesystem::path dataDir_;
};

// Loads the icon, registers "TaskbarCreated", subclasses `w` and adds the
// icon. `onQuit` asks the UI thread to end the message loop; `dataDir` holds
// the hint's count.
std::unique_ptr<tray> startTray(hwnd w, std::function<void()> onQuit,
                                const std::filesystem::path& dataDir);

// The executable's icon resource 2 at the small-icon size (16 when the
// system says 0), shared; the system's application icon without one.
HICON__* loadTrayIcon();

// Whether the window is visible.
bool isVisible(hwnd w);

// From the tray: a window never revealed (still at the off-screen start
// position) gets the reveal; any other is restored, raised and brought to
// the foreground.
void bringUp(hwnd w);

}  // namespace tolm::shell
