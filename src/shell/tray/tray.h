// The tray icon: a StatusNotifierItem of our own on the session bus, with its
// menu over com.canonical.dbusmenu, and the close-to-tray hint as a desktop
// notification.
//
// The menu is "打开 Tolmbay", "浏览器分流" (once setSplit was called), a
// separator and "退出". A click on the icon (Activate), and a middle click
// (SecondaryActivate), toggle the window wherever the tray host passes them
// on; hosts that only open the menu still offer "打开 Tolmbay". Without a tray
// host, or without a session bus, everything still works and nothing blocks:
// the icon just is not shown, and closing the window minimises it
// (windowClosed).
//
// Thread safety: start() and every member but quitting() are called on the
// UI thread (the GTK main loop's). The hooks are called there too.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct _GtkWindow;
using GtkWindow = struct _GtkWindow;

namespace tolm::shell {

struct trayHooks {
  std::function<void()> open;    // "打开 Tolmbay": bring the window up
  std::function<void()> toggle;  // a click on the icon: hide a shown window, else bring it up
  std::function<void()> quit;    // "退出": end the message loop
};

class tray {
 public:
  // Needs GTK initialised. `dataDir` holds the hint's count ("tray-hint").
  static std::unique_ptr<tray> start(trayHooks hooks, const std::filesystem::path& dataDir);
  ~tray();
  tray(const tray&) = delete;
  tray& operator=(const tray&) = delete;

  // Adds "浏览器分流", which calls `onSplit`.
  void setSplit(std::function<void()> onSplit);
  // Whether a tray host on the session bus shows the icon now.
  bool hosted() const;
  // The window's close button: hides `w` to the tray when a host shows the
  // icon, else minimises it, and gives the hint.
  void windowClosed(GtkWindow* w);
  // The hint after the window was closed: at most once per run, and only
  // while hintBudget allows it. It says what brings the window back here.
  void hint();
  // Sets quitting, removes the icon and calls the quit hook.
  void quit();
  // Set by quit(); from then on closing the window really closes it. Any thread.
  bool quitting() const;
  // The menu's entries as shown, "" for the separator.
  std::vector<std::string> menuLabels() const;

  struct impl;

 private:
  explicit tray(std::unique_ptr<impl> i);
  std::unique_ptr<impl> impl_;
};

}  // namespace tolm::shell
