// uiHost: what the desktop's flows need of the window, without the window.
// The web view host implements it; tests use a recording stand-in.
//
// Thread safety: dispatch() may be called from any thread. Every other member
// is called on the UI thread only, which is the thread that runs the host's
// message loop; work from other threads reaches them through dispatch().
#pragma once

#include <functional>
#include <string>

#include "base/pagefn.h"

namespace tolm::shell {

class uiHost {
 public:
  virtual ~uiHost() = default;

  // From the next document on, the page has a global `name` that returns a
  // promise (see base/pagefn.h).
  virtual void bind(const std::string& name, pageFn fn) = 0;
  // Runs `script` at the start of every later top-level document, before
  // the document's own scripts, in the order added.
  virtual void init(const std::string& script) = 0;
  // Runs `script` in the current document. After navigate() or setHtml(),
  // that is the new document: the script waits until it has loaded.
  virtual void eval(const std::string& script) = 0;
  // Queues `task` for the UI thread; tasks run in the order queued.
  virtual void dispatch(std::function<void()> task) = 0;
  // Replace the current document.
  virtual void navigate(const std::string& url) = 0;
  virtual void setHtml(const std::string& html) = 0;
  // Makes the message loop return.
  virtual void terminate() = 0;
};

// The kinds of message box the desktop shows.
enum class boxKind { error, info, question };

// Shows a modal message box titled "Tolmbay" above every window and waits.
// Answers true only for the Yes of a question (and for the OK of the others).
using msgBoxFn = std::function<bool(const std::string& text, boxKind kind)>;

}  // namespace tolm::shell
