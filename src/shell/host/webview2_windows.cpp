#include <windows.h>

#include <atomic>
#include <boost/url/parse.hpp>
#include <cctype>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/json.h"
#include "platform/platform.h"
#include "platform/sys_windows.h"
#include "shell/host/bridge.h"
#include "shell/host/loadfail.h"
#include "shell/host/recovery.h"
#include "shell/host/webview2_abi.h"
#include "shell/host/webview2_loader.h"
#include "shell/host/webview_windows.h"

namespace tolm::shell {
namespace {

namespace sys = platform::sys;

constexpr const wchar_t* kWindowClass = L"webview";
// How long create() waits for the runtime before giving up.
constexpr UINT kCreateTimeoutMs = 60'000;
constexpr UINT_PTR kCreateTimer = 1;
// Brings the page back after a process of the runtime ended.
constexpr UINT_PTR kComeBackTimer = 2;

// A COM object of one handler interface whose Invoke calls `fn`.
template <class Iface, class F, class Invoke = decltype(&Iface::Invoke)>
class handler;
template <class Iface, class F, class... A>
class handler<Iface, F, HRESULT (STDMETHODCALLTYPE Iface::*)(A...)> final : public Iface {
 public:
  handler(const GUID& iid, F fn) : iid_(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Iface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... a) override {
    fn_(a...);
    return S_OK;
  }

 private:
  GUID iid_;
  F fn_;
  std::atomic<ULONG> refs_{1};
};

// Makes a handler; the caller holds the one reference and releases it.
template <class Iface, class F>
Iface* makeHandler(const GUID& iid, F fn) {
  return new handler<Iface, F>(iid, std::move(fn));
}

template <class T>
void releaseInto(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

std::wstring takeCoString(LPWSTR s) {
  std::wstring out = s != nullptr ? std::wstring(s) : std::wstring();
  if (s != nullptr) ::CoTaskMemFree(s);
  return out;
}

bool parseColor(const std::string& hex, wv2::color& out) {
  if (hex.size() != 8) return false;
  BYTE part[4];
  for (int i = 0; i < 4; ++i) {
    unsigned v = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = hex[2 * i + k];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    part[i] = static_cast<BYTE>(v);
  }
  out = wv2::color{part[0], part[1], part[2], part[3]};
  return true;
}

LRESULT CALLBACK hostProc(HWND w, UINT msg, WPARAM wp, LPARAM lp);

}  // namespace

struct webView::state {
  HWND window = nullptr;
  DWORD uiThread = ::GetCurrentThreadId();
  wv2::controller* controller = nullptr;
  wv2::webView* view = nullptr;
  bool comStarted = false;
  bool quit = false;
  std::string notifying;  // the origin whose documents may show notifications

  std::mutex tasksMu;
  std::deque<std::function<void()>> tasks;  // under tasksMu
  bool tasksOpen = true;                    // under tasksMu

  struct binding {
    pageFn fn;
    callerCheck allowed;
  };
  std::map<std::string, binding> fns;
  std::vector<std::string> names;  // in the order bound
  std::vector<std::string> initScripts;
  // The one document-created script (bridge, then init scripts) and which
  // version of it the runtime holds.
  std::wstring scriptId;
  std::uint64_t scriptVersion = 0;
  // Counts top-level navigations; a call whose document changed while it
  // ran gets no reply.
  std::uint64_t document = 0;
  // As in the GTK host: evaluations wait while a document we asked for
  // loads; `loadAsked` lasts until its navigation has started.
  bool loading = false;
  bool loadAsked = false;
  std::vector<std::string> waitingEvals;
  // The latest page loaded with setHtml() under a name, and the mark it
  // carries; empty once another document was asked for.
  std::string pageName, pageMark;
  // The address navigate() was last asked for, until its navigation ends.
  std::string asked;
  // What create() was given, for a control made again after the runtime's
  // browser process ended.
  webViewOptions options;
  std::function<void(const std::string& shown)> onGone;
  std::function<void(const std::string& uri, const std::string& why)> onFailed;
  // Paces the page's return when the runtime's processes keep ending; the
  // drawing it picks is WebKit's alone.
  webProcessRecovery recovery{rendering::software};
  std::string goneFrom;  // the address shown when a process ended
  bool remake = false;   // the control went with the browser process

  bool onUi() const { return ::GetCurrentThreadId() == uiThread; }

  void wake() {
    if (window != nullptr) {
      ::PostMessageW(window, kDispatchMessage, 0, 0);
    } else {
      ::PostThreadMessageW(uiThread, WM_NULL, 0, 0);
    }
  }

  void runTasks() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(tasksMu);
        if (!tasksOpen || tasks.empty()) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      task();
    }
  }

  void installScripts() {
    if (view == nullptr) return;
    if (!scriptId.empty()) view->removeScriptToExecuteOnDocumentCreated(scriptId.c_str());
    scriptId.clear();
    const std::uint64_t version = ++scriptVersion;
    // The runtime runs document-created scripts in frames too; the host's
    // promise is top-level documents only.
    std::string source = "if (window.top === window) {\n" + webView2BridgeScript(names);
    for (const auto& s : initScripts) source += "\n;\n" + s;
    source += "\n}\n";
    auto* done = makeHandler<wv2::addScriptDone>(
        wv2::iidAddScriptDone, [this, version](HRESULT hr, LPCWSTR id) {
          if (FAILED(hr) || id == nullptr || view == nullptr) return;
          if (version == scriptVersion) {
            scriptId = id;
          } else {
            view->removeScriptToExecuteOnDocumentCreated(id);  // replaced meanwhile
          }
        });
    view->addScriptToExecuteOnDocumentCreated(sys::widen(source).c_str(), done);
    done->Release();
  }

  void execute(const std::string& script) {
    auto* done =
        makeHandler<wv2::executeScriptDone>(wv2::iidExecuteScriptDone, [](HRESULT, LPCWSTR) {});
    view->executeScript(sys::widen(script).c_str(), done);
    done->Release();
  }

  void reply(std::int64_t id, const result<json>& answer) {
    json r = {{"id", id}};
    if (answer) {
      r["ok"] = *answer;
    } else {
      r["err"] = answer.err().message;
    }
    // Posted as data: the page parses it, and no answer text can run.
    view->postWebMessageAsJson(sys::widen(jsonCompact(r)).c_str());
  }

  // A call from the top document (the runtime reports frames' messages
  // elsewhere). Its origin comes from the runtime, never from the page; its
  // mark can only be one the document holds.
  void onMessage(wv2::webMessageArgs* args) {
    LPWSTR raw = nullptr, source = nullptr;
    if (FAILED(args->getWebMessageAsJson(&raw))) return;
    // The page posts a text; its JSON form is a quoted string.
    auto outer = parseJson(sys::narrow(takeCoString(raw)));
    if (FAILED(args->getSource(&source))) return;
    const std::string uri = sys::narrow(takeCoString(source));
    if (!outer || !outer->is_string()) return;
    const std::string text = outer->get<std::string>();
    auto envelope = parseJson(text);
    auto call = parseCall(text);
    if (!envelope || !call) return;
    const auto id = envelope->find("id");
    if (id == envelope->end() || !id->is_number_integer()) return;
    const bool ours = !pageMark.empty() && call->mark == pageMark;
    const caller from{originOf(uri), ours ? pageName : std::string()};
    const auto it = fns.find(call->name);
    // Refused: no effect, and no answer at all.
    if (it == fns.end() || !it->second.allowed || !it->second.allowed(from)) return;
    const pageFn fn = it->second.fn;  // the call may rebind its own name
    const std::uint64_t before = document;
    result<json> answer = error(std::string(kBadPageArgs));
    try {
      answer = fn(call->args);
    } catch (const std::exception& e) {
      answer = error(e.what());
    }
    if (document != before || view == nullptr) return;  // its document is gone
    reply(id->get<std::int64_t>(), answer);
  }

  void onNavigationStarting() {
    ++document;
    loadAsked = false;
  }

  void onNavigationCompleted(wv2::navigationCompletedArgs* args) {
    BOOL ok = TRUE;
    int status = 0;
    if (SUCCEEDED(args->getIsSuccess(&ok)) && !ok && SUCCEEDED(args->getWebErrorStatus(&status))) {
      // The runtime's own error page would stand in the window: the owner
      // shows its failure view instead.
      const std::string why = webErrorFailure(status);
      const std::string uri = asked.empty() ? source() : asked;
      if (!why.empty() && onFailed) onFailed(uri, why);
    }
    if (!loadAsked) asked.clear();
    if (!loading || loadAsked) return;
    loading = false;
    std::vector<std::string> scripts = std::move(waitingEvals);
    waitingEvals.clear();
    for (const auto& s : scripts) execute(s);
  }

  // The address of the document shown; empty when there is none.
  std::string source() {
    LPWSTR raw = nullptr;
    if (view == nullptr || FAILED(view->getSource(&raw))) return "";
    return sys::narrow(takeCoString(raw));
  }

  // A process of the runtime ended. Calls of the dead document never get
  // their answer, and evaluations waiting for it have nowhere to run.
  void onProcessFailed(int kind);
  // Makes the control again when it went with the browser process, then
  // lets the owner load the page again (or loads the address itself).
  void comeBack();

  void fitControl() {
    if (controller == nullptr || window == nullptr) return;
    RECT r;
    ::GetClientRect(window, &r);
    controller->putBounds(r);
  }

  void releaseView() {
    if (controller != nullptr) controller->close();
    releaseInto(view);
    releaseInto(controller);
  }
};

namespace {

using state = webView::state;

LRESULT CALLBACK hostProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = reinterpret_cast<state*>(::GetWindowLongPtrW(w, GWLP_USERDATA));
  if (s == nullptr) return ::DefWindowProcW(w, msg, wp, lp);
  switch (msg) {
    case kDispatchMessage:
      s->runTasks();
      return 0;
    case WM_TIMER:
      if (wp == kComeBackTimer) {
        ::KillTimer(w, kComeBackTimer);
        s->comeBack();
        return 0;
      }
      break;
    case WM_SIZE:
      s->fitControl();
      break;
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE && s->controller != nullptr) {
        s->controller->moveFocus(wv2::focusProgrammatic);
      }
      break;
    case WM_CLOSE:
      ::DestroyWindow(w);
      return 0;
    case WM_DESTROY:
      s->releaseView();
      s->window = nullptr;
      s->quit = true;
      ::SetWindowLongPtrW(w, GWLP_USERDATA, 0);
      ::PostThreadMessageW(s->uiThread, WM_NULL, 0, 0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(w, msg, wp, lp);
}

status registerClass(int icon) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = hostProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hIcon = ::LoadIconW(wc.hInstance, MAKEINTRESOURCEW(icon));
  if (wc.hIcon == nullptr) wc.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kWindowClass;
  if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return error("RegisterClass: " + sys::errorText(::GetLastError()));
  }
  return {};
}

// What the creation handlers leave for create().
struct creation {
  HWND window = nullptr;
  bool done = false;
  HRESULT outcome = E_FAIL;
  wv2::controller* controller = nullptr;  // one reference, until taken
  ~creation() {
    if (controller != nullptr) {
      controller->close();
      controller->Release();
    }
  }
};

// Pumps the thread's messages until `done` or the window is gone.
void pumpUntil(const state& s, const bool& done) {
  MSG m;
  while (!done && s.window != nullptr && ::GetMessageW(&m, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&m);
    ::DispatchMessageW(&m);
  }
}

}  // namespace

// Creates the environment and the control in the window of `st` and
// subscribes to its events; the window is gone when the runtime never
// answers.
static status attach(webView::state& st) {
  // Shared with the handlers, which the runtime may still call after a
  // timed-out wait gave up.
  auto c = std::make_shared<creation>();
  c->window = st.window;
  auto* onEnvironment = makeHandler<wv2::environmentDone>(
      wv2::iidEnvironmentDone, [c](HRESULT hr, wv2::environment* env) {
        if (SUCCEEDED(hr) && env != nullptr && ::IsWindow(c->window)) {
          auto* onController = makeHandler<wv2::controllerDone>(
              wv2::iidControllerDone, [c](HRESULT hr, wv2::controller* made) {
                c->outcome = hr;
                if (SUCCEEDED(hr) && made != nullptr) {
                  if (c->done) {
                    made->close();  // too late: create() gave up
                  } else {
                    made->AddRef();
                    c->controller = made;
                  }
                }
                c->done = true;
              });
          hr = env->createCoreWebView2Controller(c->window, onController);
          onController->Release();
          if (SUCCEEDED(hr)) return;
        }
        c->outcome = FAILED(hr) ? hr : E_FAIL;
        c->done = true;
      });
  status started = wv2::createEnvironment(st.options.dataDir, onEnvironment);
  onEnvironment->Release();
  if (!started) return started.err();
  ::SetTimer(st.window, kCreateTimer, kCreateTimeoutMs, [](HWND w, UINT, UINT_PTR, DWORD) {
    ::KillTimer(w, kCreateTimer);
    ::PostMessageW(w, WM_CLOSE, 0, 0);  // the runtime never answered
  });
  pumpUntil(st, c->done);
  if (st.window != nullptr) ::KillTimer(st.window, kCreateTimer);
  st.controller = std::exchange(c->controller, nullptr);
  c->done = true;  // a late controller is closed, not kept
  if (st.controller == nullptr) {
    return error("WebView2 无法创建: " + sys::errorText(static_cast<DWORD>(c->outcome)));
  }
  if (FAILED(st.controller->getCoreWebView2(&st.view)) || st.view == nullptr) {
    return error("WebView2 没有给出浏览器控件");
  }

  wv2::settings* settings = nullptr;
  if (SUCCEEDED(st.view->getSettings(&settings)) && settings != nullptr) {
    settings->putAreDevToolsEnabled(FALSE);
    settings->putAreDefaultContextMenusEnabled(FALSE);
    settings->putAreHostObjectsAllowed(FALSE);
    settings->putIsWebMessageEnabled(TRUE);
    settings->Release();
  }
  wv2::color bg;
  wv2::controller2* c2 = nullptr;
  if (parseColor(st.options.background, bg) &&
      SUCCEEDED(
          st.controller->QueryInterface(wv2::iidController2, reinterpret_cast<void**>(&c2)))) {
    c2->putDefaultBackgroundColor(bg);
    c2->Release();
  }

  wv2::eventToken token;
  auto* onMessage = makeHandler<wv2::webMessageHandler>(
      wv2::iidWebMessageReceived,
      [&st](wv2::webView*, wv2::webMessageArgs* a) { st.onMessage(a); });
  st.view->addWebMessageReceived(onMessage, &token);
  onMessage->Release();
  auto* onStart = makeHandler<wv2::navigationStartingHandler>(
      wv2::iidNavigationStarting,
      [&st](wv2::webView*, wv2::navigationStartingArgs*) { st.onNavigationStarting(); });
  st.view->addNavigationStarting(onStart, &token);
  onStart->Release();
  auto* onDone = makeHandler<wv2::navigationCompletedHandler>(
      wv2::iidNavigationCompleted,
      [&st](wv2::webView*, wv2::navigationCompletedArgs* a) { st.onNavigationCompleted(a); });
  st.view->addNavigationCompleted(onDone, &token);
  onDone->Release();
  auto* onFailed = makeHandler<wv2::processFailedHandler>(
      wv2::iidProcessFailed, [&st](wv2::webView*, wv2::processFailedArgs* a) {
        int kind = -1;
        if (SUCCEEDED(a->getProcessFailedKind(&kind))) st.onProcessFailed(kind);
      });
  st.view->addProcessFailed(onFailed, &token);
  onFailed->Release();
  auto* onPermission = makeHandler<wv2::permissionHandler>(
      wv2::iidPermissionRequested, [&st](wv2::webView*, wv2::permissionArgs* a) {
        int kind = 0;
        if (FAILED(a->getPermissionKind(&kind))) return;
        bool allowed = kind == wv2::permissionClipboardRead;
        if (kind == wv2::permissionNotifications && !st.notifying.empty()) {
          // The requesting document's own address, a frame's included.
          LPWSTR raw = nullptr;
          if (SUCCEEDED(a->getUri(&raw))) {
            allowed = originOf(sys::narrow(takeCoString(raw))) == st.notifying;
          }
        }
        if (allowed) a->putState(wv2::permissionAllow);
      });
  st.view->addPermissionRequested(onPermission, &token);
  onPermission->Release();

  st.controller->putIsVisible(TRUE);
  st.fitControl();
  st.installScripts();
  return {};
}

void webView::state::onProcessFailed(int kind) {
  if (kind != wv2::browserProcessExited && kind != wv2::renderProcessExited &&
      kind != wv2::renderProcessUnresponsive) {
    return;  // a helper process: the runtime starts another by itself
  }
  ++document;
  loading = false;
  loadAsked = false;
  waitingEvals.clear();
  goneFrom = asked.empty() ? source() : asked;
  asked.clear();
  remake = remake || kind == wv2::browserProcessExited;
  const auto step = recovery.ended(webProcessRecovery::clock::now());
  // Never from inside the runtime's own callback: the control may go.
  ::SetTimer(window, kComeBackTimer, static_cast<UINT>(step.wait.count()), nullptr);
}

void webView::state::comeBack() {
  if (remake) {
    remake = false;
    releaseView();
    scriptId.clear();
    if (!attach(*this)) {
      // No engine to show anything in: the window goes, and the run ends.
      if (window != nullptr) ::PostMessageW(window, WM_CLOSE, 0, 0);
      return;
    }
  }
  const std::string shown = std::move(goneFrom);
  goneFrom.clear();
  if (onGone) {
    onGone(shown);
  } else if (!shown.empty() && view != nullptr) {
    view->navigate(sys::widen(shown).c_str());
  }
}

std::string webView2BridgeScript(const std::vector<std::string>& names) {
  return R"JS((function () {
  "use strict";
  if (window.top !== window) return;
  var wv = window.chrome && window.chrome.webview;
  if (!wv) return;
  var post = wv.postMessage.bind(wv), listen = wv.addEventListener.bind(wv);
  var encode = JSON.stringify, slice = Array.prototype.slice, each = Array.prototype.forEach;
  var P = Promise, E = Error, pending = Object.create(null), next = 0, doc = document;
  var query = Document.prototype.querySelector, attr = Element.prototype.getAttribute;
  function mark() {
    var m = query.call(doc, 'meta[name="tolm-page"]');
    var v = m ? attr.call(m, "content") : "";
    return typeof v === "string" ? v : "";
  }
  listen("message", function (e) {
    var r = e.data;
    if (!r || typeof r !== "object" || typeof r.id !== "number") return;
    var p = pending[r.id];
    if (!p) return;
    delete pending[r.id];
    if (typeof r.err === "string") p.fail(r.err); else p.ok(r.ok);
  });
  each.call()JS" +
         jsonCompact(json(names)) + R"JS(, function (name) {
    window[name] = function () {
      var args = slice.call(arguments);
      return new P(function (ok, fail) {
        var id = ++next;
        pending[id] = { ok: ok, fail: fail };
        try {
          post(encode({ id: id, name: name, args: encode(args), origin: "", mark: mark() }));
        } catch (e) {
          delete pending[id];
          fail(e instanceof E ? e.message : e);
        }
      });
    };
  });
})();
)JS";
}

std::string originOf(const std::string& uri) {
  auto u = boost::urls::parse_uri(uri);
  if (!u || !u->has_authority()) return "null";
  std::string scheme(u->scheme());
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool secure = scheme == "https" || scheme == "wss";
  if (!secure && scheme != "http" && scheme != "ws") return "null";
  std::string host(u->encoded_host());
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host.empty()) return "null";
  std::string out = scheme + "://" + host;
  if (u->has_port() && !u->port().empty()) {
    const std::string port(u->port());
    if (port != (secure ? "443" : "80")) out += ":" + port;
  }
  return out;
}

result<std::unique_ptr<webView>> webView::create(const webViewOptions& o) {
  auto s = std::make_unique<state>();
  const HRESULT co = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  s->comStarted = SUCCEEDED(co);
  if (auto st = registerClass(o.icon); !st) return st.err();

  int x = -32000, y = -32000;
  if (!o.offscreen) {
    x = (::GetSystemMetrics(SM_CXSCREEN) - o.width) / 2;
    y = (::GetSystemMetrics(SM_CYSCREEN) - o.height) / 2;
  }
  s->window =
      ::CreateWindowExW(0, kWindowClass, sys::widen(o.title).c_str(), WS_OVERLAPPEDWINDOW, x, y,
                        o.width, o.height, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (s->window == nullptr) return error("CreateWindow: " + sys::errorText(::GetLastError()));
  ::SetWindowLongPtrW(s->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s.get()));
  ::ShowWindow(s->window, o.offscreen ? SW_SHOWNOACTIVATE : SW_SHOW);
  std::unique_ptr<webView> host(new webView(std::move(s)));
  state& st = *host->s_;

  st.options = o;
  if (auto made = attach(st); !made) return made.err();
  return host;
}

webView::webView(std::unique_ptr<state> s) : s_(std::move(s)) {}

webView::~webView() {
  state& s = *s_;
  {
    std::lock_guard lock(s.tasksMu);
    s.tasksOpen = false;
    s.tasks.clear();
  }
  s.releaseView();
  if (s.window != nullptr) {
    ::SetWindowLongPtrW(s.window, GWLP_USERDATA, 0);
    ::DestroyWindow(s.window);
  }
  if (s.comStarted) ::CoUninitialize();
}

void webView::bind(const std::string& name, pageFn fn, callerCheck allowed) {
  state& s = *s_;
  const bool known = s.fns.contains(name);
  s.fns[name] = {std::move(fn), std::move(allowed)};
  if (known) return;
  s.names.push_back(name);
  s.installScripts();
}

void webView::init(const std::string& script) {
  s_->initScripts.push_back(script);
  s_->installScripts();
}

void webView::eval(const std::string& script) {
  if (s_->view == nullptr) return;
  if (s_->loading) {
    s_->waitingEvals.push_back(script);
    return;
  }
  s_->execute(script);
}

void webView::dispatch(std::function<void()> task) {
  {
    std::lock_guard lock(s_->tasksMu);
    if (!s_->tasksOpen) return;
    s_->tasks.push_back(std::move(task));
  }
  s_->wake();
}

void webView::navigate(const std::string& url) {
  if (!s_->onUi()) return dispatch([this, url] { navigate(url); });
  if (s_->view == nullptr) return;
  s_->pageName.clear();
  s_->pageMark.clear();
  ++s_->document;
  s_->loading = true;
  s_->loadAsked = true;
  s_->waitingEvals.clear();
  s_->asked = url;
  s_->view->navigate(sys::widen(url).c_str());
}

void webView::setHtml(const std::string& html) {
  setHtml(html, std::string());
}

void webView::setHtml(const std::string& html, const std::string& page) {
  if (!s_->onUi()) return dispatch([this, html, page] { setHtml(html, page); });
  if (s_->view == nullptr) return;
  s_->pageName = page;
  s_->pageMark = page.empty() ? std::string() : platform::randomHex(16);
  ++s_->document;
  s_->loading = true;
  s_->loadAsked = true;
  s_->waitingEvals.clear();
  s_->asked.clear();
  // about:blank with an opaque origin: no file, no server is same-origin.
  const std::string text = page.empty() ? html : markedPage(html, s_->pageMark);
  s_->view->navigateToString(sys::widen(text).c_str());
}

void webView::terminate() {
  if (!s_->onUi()) return dispatch([this] { terminate(); });
  s_->quit = true;
  s_->wake();
}

void webView::allowNotifications(const std::string& origin) {
  if (!s_->onUi()) return dispatch([this, origin] { allowNotifications(origin); });
  s_->notifying = origin;
}

void webView::run() {
  state& s = *s_;
  MSG m;
  while (!s.quit && ::GetMessageW(&m, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&m);
    ::DispatchMessageW(&m);
  }
  s.quit = false;
}

void webView::onWebProcessGone(std::function<void(const std::string& shown)> fn) {
  s_->onGone = std::move(fn);
}

void webView::onLoadFailed(std::function<void(const std::string& uri, const std::string& why)> fn) {
  s_->onFailed = std::move(fn);
}

HWND__* webView::window() const {
  return s_->window;
}

}  // namespace tolm::shell
