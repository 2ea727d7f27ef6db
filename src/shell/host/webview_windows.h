// webView on Windows: one top-level window of class "webview" holding one
// WebView2 control.
//
// Thread safety: dispatch(), navigate(), setHtml() and terminate() may be
// called from any thread; they queue onto the UI thread, the thread that
// called create() and runs run(). Every other member is UI-thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "shell/host/uihost.h"

struct HWND__;

namespace tolm::shell {

struct webViewOptions {
  std::filesystem::path dataDir;  // the control's user data folder
  std::string title = "Tolmbay";
  int width = 1440, height = 900;
  int icon = 2;            // the executable's icon resource
  std::string background;  // 8 hex digits, alpha first ("FF0B0D17"); empty = the runtime's
  // Shown at -32000, -32000 without activation, keeping its size, until the
  // reveal moves it; otherwise centred on the screen.
  bool offscreen = true;
};

class webView final : public uiHost {
 public:
  // Errors when the runtime is missing or the control cannot be made; the
  // window is gone again then. Developer tools and the default context menu
  // are off; the control takes the focus whenever the window is activated.
  static result<std::unique_ptr<webView>> create(const webViewOptions& o);
  ~webView() override;  // closes the control and destroys the window
  webView(const webView&) = delete;
  webView& operator=(const webView&) = delete;

  void bind(const std::string& name, pageFn fn, callerCheck allowed) override;
  void init(const std::string& script) override;
  void eval(const std::string& script) override;
  void dispatch(std::function<void()> task) override;
  void navigate(const std::string& url) override;
  void setHtml(const std::string& html, const std::string& page) override;
  // A page of no name.
  void setHtml(const std::string& html);
  void terminate() override;
  void allowNotifications(const std::string& origin) override;

  // After a process of the runtime that drew the page ended (crashed,
  // killed, hung), once the view can take a new document, the control made
  // again first when it went with the browser process: `fn` gets the
  // address shown then and loads the page again. Without it the host loads
  // that address again. Calls of the dead document get no answer. When no
  // control can be made again the window closes and run() returns.
  void onWebProcessGone(std::function<void(const std::string& shown)> fn);
  // A top-level navigation that failed (not one cut short by another): its
  // address and why (see loadfail.h). The document before it stays in the
  // owner's hands; the runtime's own error page is never left standing
  // unless `fn` leaves it.
  void onLoadFailed(std::function<void(const std::string& uri, const std::string& why)> fn);

  // The message loop until terminate() or the window's destruction.
  void run();
  // The window, which the frame and the tray restyle and subclass.
  HWND__* window() const;

  struct state;

 private:
  explicit webView(std::unique_ptr<state> s);
  std::unique_ptr<state> s_;
};

// The message that runs dispatched tasks; the tray's callback and other
// messages of the window must not use it.
inline constexpr unsigned kDispatchMessage = 0x8000 + 2;  // WM_APP + 2

// The page script that defines the globals `names` on the top document: each
// posts {id, name, args, origin, mark} (args a JSON text, origin empty, mark
// the document's page mark) to the host and returns a promise that the
// host's reply {id, ok} or {id, err} settles. Everything it uses is taken
// at document start.
std::string webView2BridgeScript(const std::vector<std::string>& names);

// The origin of a document at `uri` as its location.origin says it:
// scheme://host[:port] without the scheme's default port for http, https,
// ws and wss; "null" for every other address (about:blank, data:, file:).
std::string originOf(const std::string& uri);

}  // namespace tolm::shell
