// The tray icon: an AppIndicator (StatusNotifierItem) with its menu, and the
// close-to-tray hint as a desktop notification.
//
// The menu is "打开 Tolmbay", "浏览器分流" (once setSplit was called), a
// separator and "退出". Hosts open the menu on a click; a middle click
// (SecondaryActivate) toggles the window. Without a tray host, or without a
// session bus, everything still works and nothing blocks: the icon just is
// not shown.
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

namespace tolm::shell {

struct trayHooks {
  std::function<void()> open;    // "打开 Tolmbay": bring the window up
  std::function<void()> toggle;  // middle click: hide a shown window, else bring it up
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
  // The hint after the window was closed: at most once per run, and only
  // while hintBudget allows it.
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
