// uiHost: what the desktop's flows need of the window, without the window.
// The web view host implements it; tests use a recording stand-in.
//
// Thread safety: dispatch() may be called from any thread. Every other member
// is called on the UI thread only, which is the thread that runs the host's
// message loop; work from other threads reaches them through dispatch().
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "base/pagefn.h"

namespace tolm::shell {

// The document a page call comes from. Only a top-level document of the
// window can call at all; frames, popups and every other realm cannot.
struct caller {
  // The document's origin as the page itself sees it (location.origin):
  // "http://127.0.0.1:18188", or "null" for about:blank, data: and other
  // documents of an opaque origin.
  std::string origin;
  // The name under which the host loaded this very document with setHtml()
  // ("status", "split"), as long as it is the latest such page; empty for
  // every other document.
  std::string page;
};

// Decides, per call, whether the calling document may use a binding. A call
// it refuses has no effect and gets no answer at all.
using callerCheck = std::function<bool(const caller&)>;

// Any top-level document the window shows (the window's own controls).
inline callerCheck anyTopDocument() {
  return [](const caller&) { return true; };
}
// Only the page the host loaded as `name`.
inline callerCheck ownPage(std::string name) {
  return [name = std::move(name)](const caller& c) { return !c.page.empty() && c.page == name; };
}
// Only a page the host loaded itself, whichever it is.
inline callerCheck anyOwnPage() {
  return [](const caller& c) { return !c.page.empty(); };
}

class uiHost {
 public:
  virtual ~uiHost() = default;

  // From the next document on, the page has a global `name` that returns a
  // promise (see base/pagefn.h). Calls that `allowed` refuses never reach
  // `fn`.
  virtual void bind(const std::string& name, pageFn fn, callerCheck allowed) = 0;
  // Runs `script` at the start of every later top-level document, before
  // the document's own scripts, in the order added.
  virtual void init(const std::string& script) = 0;
  // Runs `script` in the current document. After navigate() or setHtml(),
  // that is the new document: the script waits until it has loaded.
  virtual void eval(const std::string& script) = 0;
  // Queues `task` for the UI thread; tasks run in the order queued.
  virtual void dispatch(std::function<void()> task) = 0;
  // Replace the current document: with the address `url`, or with `html`
  // as the program's own page `page` (empty: a page of no name, which the
  // bindings of ownPage() never accept).
  virtual void navigate(const std::string& url) = 0;
  virtual void setHtml(const std::string& html, const std::string& page) = 0;
  // Makes the message loop return.
  virtual void terminate() = 0;
  // Top-level documents of exactly `origin` (as location.origin writes it)
  // may show notifications, which the system shows; every other document is
  // refused. Empty: none may.
  virtual void allowNotifications(const std::string& origin) = 0;
};

// The kinds of message box the desktop shows.
enum class boxKind { error, info, question };

// Shows a modal message box titled "Tolmbay" above every window and waits.
// Answers true only for the Yes of a question (and for the OK of the others).
using msgBoxFn = std::function<bool(const std::string& text, boxKind kind)>;

}  // namespace tolm::shell
