// webView: the desktop's window, one GTK toplevel holding one WebKit view.
//
// Thread safety: dispatch(), navigate(), setHtml() and terminate() may be
// called from any thread; they queue onto the UI thread, the thread that
// called create() and runs run(). Every other member is UI-thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "shell/host/recovery.h"
#include "shell/host/uihost.h"

struct _GtkWindow;
using GtkWindow = _GtkWindow;

namespace tolm::shell {

struct webViewOptions {
  std::filesystem::path dataDir;  // website data and cache live here
  std::string title = "Tolmbay";
  int width = 1440, height = 900;
  std::string background;  // 8 hex digits, alpha first ("FF0B0D17"); empty = WebKit's default
  bool offscreen = true;   // realized but not shown until the reveal
};

class webView final : public uiHost {
 public:
  // Needs a display; errors when GTK cannot open one or WebKit cannot be made.
  static result<std::unique_ptr<webView>> create(const webViewOptions& o);
  ~webView() override;  // closes the window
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

  // The GTK main loop until terminate().
  void run();
  // The toplevel.
  GtkWindow* window() const;
  // While set and answering true, a close request (close button, window
  // manager, a page's close) leaves the window open; the callback hides it
  // itself. Otherwise a close ends the loop.
  void onClose(std::function<bool()> fn);

  // After the web process has ended (killed, crashed, out of memory), once
  // the view can take a new document: `fn` gets the address shown then and
  // loads the page again. Without it the host loads that address again.
  // Calls of the dead document get no answer.
  void onWebProcessGone(std::function<void(const std::string& shown)> fn);
  // A top-level load that failed, on the network, by policy or for its
  // certificate (not one cut short by another load): its address and why
  // (see loadfail.h). WebKit's own error page is never shown; the document
  // before the load stays.
  void onLoadFailed(std::function<void(const std::string& uri, const std::string& why)> fn);
  // How the view draws now.
  rendering drawing() const;

  // `body` run as the body of an async function in the current document (it
  // may await), its value as JSON; a throw is the error.
  void evalResult(const std::string& body, std::function<void(result<json>)> done);
  // A PNG of what the view shows.
  void snapshot(const std::filesystem::path& png, std::function<void(status)> done);

  struct state;

 private:
  explicit webView(std::unique_ptr<state> s);
  std::unique_ptr<state> s_;
};

}  // namespace tolm::shell
