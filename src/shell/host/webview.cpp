#include "shell/host/webview.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <exception>
#include <iterator>
#include <map>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "shell/host/bridge.h"
#include "shell/host/compat.h"
#include "shell/host/loadfail.h"
#include "shell/host/uitasks.h"

namespace tolm::shell {

struct webView::state {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // our own reference
  GCancellable* cancel = nullptr;               // pending evalResult and snapshot calls
  std::thread::id ui = std::this_thread::get_id();
  uiTasks tasks;
  GMainLoop* loop = nullptr;
  bool quit = false;
  std::function<bool()> onClose;
  std::function<void(const std::string&)> onGone;
  std::function<void(const std::string&, const std::string&)> onFailed;
  webProcessRecovery recovery{firstRendering(gpuHere())};
  guint comeBack = 0;     // the source that shows the page again after its process ended
  std::string goneFrom;   // the address shown when it ended
  std::string asked;      // the address of the latest navigate(), until another load
  bool reported = false;  // the latest navigate() failed and said so
  int retries = 0;        // times the latest navigate() was cut short and asked again
  guint retry = 0;        // the source that asks for it again
  std::string notifying;  // the origin whose documents may show notifications

  struct binding {
    pageFn fn;
    callerCheck allowed;
  };
  std::map<std::string, binding> fns;
  std::vector<std::string> names;  // in the order bound
  std::vector<std::string> initScripts;
  gulong messageHandler = 0;  // on `content`
  // Counts document changes; a call whose document changed while it ran
  // never gets an answer.
  std::uint64_t document = 0;
  // The latest page loaded with setHtml() under a name, and the mark it
  // carries; empty once another document was asked for.
  std::string pageName, pageMark;
  // While a document we asked for is still loading, evaluations wait for it:
  // they are meant for it, not for the one it replaces.
  // `loadAsked` lasts until that load has started, so the end of the load it
  // replaces does not count.
  bool loading = false;
  bool loadAsked = false;
  std::vector<std::string> waitingEvals;

  bool onUi() const { return std::this_thread::get_id() == ui; }
  void quitLoop() {
    quit = true;
    if (loop != nullptr) g_main_loop_quit(loop);
  }
  // A close request from the window manager or the page.
  void closeRequested() {
    if (onClose && onClose()) return;
    if (window != nullptr) gtk_widget_hide(window);
    quitLoop();
  }
  // The host's script and the bindings first, so every init script of a
  // document sees them all.
  void installScripts() {
    webkit_user_content_manager_remove_all_scripts(content);
    auto add = [&](const std::string& source, const char* world) {
      const auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
      const auto when = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
      WebKitUserScript* s =
          world != nullptr
              ? webkit_user_script_new_for_world(source.c_str(), frames, when, world, nullptr,
                                                 nullptr)
              : webkit_user_script_new(source.c_str(), frames, when, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, s);
      webkit_user_script_unref(s);
    };
    add(hostWorldScript(), kHostWorld);
    add(pageBridgeScript(names), nullptr);
    for (const auto& s : initScripts) add(s, nullptr);
  }
  // Who the call comes from, as far as the host can vouch for it.
  caller callerOf(const pageCall& call) const {
    const bool ours = !pageMark.empty() && call.mark == pageMark;
    return caller{call.origin, ours ? pageName : std::string()};
  }
};

namespace {

using state = webView::state;

result<json> callPageFn(const pageFn& fn, const json& args) {
  try {
    return fn(args);
  } catch (const std::exception& e) {
    return error(e.what());
  }
}

void reply(WebKitScriptMessageReply* reply, JSCValue* like, const json& answer) {
  // The answer travels as data, parsed by the engine from JSON; it is never
  // part of a script, so no answer text can run.
  JSCValue* v = jsc_value_new_from_json(jsc_value_get_context(like), jsonCompact(answer).c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* r,
                   gpointer data) {
  state& s = *static_cast<state*>(data);
  // Every refusal looks the same: a null the host's script drops, so the
  // page's promise never settles and learns nothing.
  const json refused = nullptr;
  if (!jsc_value_is_string(value)) {
    reply(r, value, refused);
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  auto call = parseCall(text);
  g_free(text);
  const auto it = call ? s.fns.find(call->name) : s.fns.end();
  if (it == s.fns.end() || !it->second.allowed || !it->second.allowed(s.callerOf(*call))) {
    reply(r, value, refused);
    return TRUE;
  }
  const pageFn fn = it->second.fn;  // the call may rebind its own name
  const std::uint64_t document = s.document;
  const result<json> answer = callPageFn(fn, call->args);
  if (s.document != document) {
    // Meant for a document that is gone; the new one must not see it.
    reply(r, value, refused);
    return TRUE;
  }
  reply(r, value, answer ? answerValue(*answer) : answerError(answer.err().message));
  return TRUE;
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<state*>(data)->closeRequested();
  return TRUE;  // the window stays ours until the host goes away
}

void onPageClose(WebKitWebView*, gpointer data) {
  static_cast<state*>(data)->closeRequested();
}

void onDestroy(GtkWidget*, gpointer data) {
  auto* s = static_cast<state*>(data);
  s->window = nullptr;
  s->view = nullptr;
  s->quitLoop();
}

void onActive(GObject* window, GParamSpec*, gpointer data) {
  auto* s = static_cast<state*>(data);
  if (s->view != nullptr && gtk_window_is_active(GTK_WINDOW(window))) {
    gtk_widget_grab_focus(GTK_WIDGET(s->view));
  }
}

void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

void onLoad(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* s = static_cast<state*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    ++s->document;
    s->loadAsked = false;
  }
  if (event == WEBKIT_LOAD_COMMITTED && !s->asked.empty()) {
    // An address the engine will not open (a restricted port) ends as an
    // empty about:blank, with no failure of its own.
    const char* uri = webkit_web_view_get_uri(view);
    const std::string asked = std::exchange(s->asked, std::string());
    if (uri != nullptr && std::string_view(uri) == "about:blank" && asked != "about:blank" &&
        s->onFailed) {
      s->onFailed(asked, kRefusedByEngine);
    }
  }
  if (event == WEBKIT_LOAD_FINISHED && s->loading && !s->loadAsked) {
    s->loading = false;
    std::vector<std::string> scripts = std::move(s->waitingEvals);
    s->waitingEvals.clear();
    for (const auto& script : scripts) evaluate(view, script);
  }
}

// Shows the page again in a new web process.
gboolean onComeBack(gpointer data) {
  auto* s = static_cast<state*>(data);
  s->comeBack = 0;
  if (s->view == nullptr) return G_SOURCE_REMOVE;
  const std::string shown = std::move(s->goneFrom);
  if (s->onGone) {
    s->onGone(shown);
  } else if (!shown.empty()) {
    webkit_web_view_load_uri(s->view, shown.c_str());
  }
  return G_SOURCE_REMOVE;
}

void onProcessGone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  auto* s = static_cast<state*>(data);
  // Calls of the dead document never get their answer, and evaluations
  // waiting for it have nowhere to run.
  ++s->document;
  s->loading = false;
  s->loadAsked = false;
  s->waitingEvals.clear();
  const char* uri = webkit_web_view_get_uri(view);
  s->goneFrom = uri != nullptr ? uri : "";
  const auto step = s->recovery.ended(webProcessRecovery::clock::now());
  compat::setRendering(webkit_web_view_get_settings(view), step.mode);
  if (s->comeBack != 0) g_source_remove(s->comeBack);
  s->comeBack = g_timeout_add(static_cast<guint>(step.wait.count()), onComeBack, s);
}

// The waits before a load cut short is asked for again.
constexpr guint kRetryWaitsMs[] = {0, 500, 2000};

gboolean onRetry(gpointer data) {
  auto* s = static_cast<state*>(data);
  s->retry = 0;
  if (s->view != nullptr && !s->asked.empty()) webkit_web_view_load_uri(s->view, s->asked.c_str());
  return G_SOURCE_REMOVE;
}

gboolean onFailedLoad(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* err, gpointer data) {
  auto* s = static_cast<state*>(data);
  // Under load the engine can cut a load short on its own, saying no more
  // than "cancelled" where a later try names the cause (an untrusted
  // certificate), at times twice in a row. Such a load is asked for again,
  // a little later each time, before it counts.
  if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED) && !s->reported &&
      s->retries < static_cast<int>(std::size(kRetryWaitsMs)) && !s->asked.empty()) {
    if (s->retry != 0) g_source_remove(s->retry);
    s->retry = g_timeout_add(kRetryWaitsMs[s->retries++], onRetry, s);
    return TRUE;
  }
  // A load cut short by another, or turned into a download, is no failure;
  // nor is the cancelled rest of a load already reported (an untrusted
  // certificate).
  if (g_error_matches(err, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(err, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      (s->reported && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED))) {
    return TRUE;
  }
  s->asked.clear();
  s->reported = true;
  if (s->onFailed) s->onFailed(uri, err->message);
  return TRUE;  // never WebKit's own error page
}

gboolean onTlsFailed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags flags,
                     gpointer data) {
  auto* s = static_cast<state*>(data);
  s->asked.clear();
  s->reported = true;
  if (s->onFailed) s->onFailed(uri, tlsFailure(flags));
  return TRUE;
}

// The origin of the document `view` shows, as location.origin writes it.
std::string shownOrigin(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return "";
  WebKitSecurityOrigin* o = webkit_security_origin_new_for_uri(uri);
  gchar* text = webkit_security_origin_to_string(o);
  std::string out = text ? text : "";
  g_free(text);
  webkit_security_origin_unref(o);
  return out;
}

gboolean onPermission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  const auto* s = static_cast<const webView::state*>(data);
  const bool allowed =
      compat::isClipboardRead(request) ||
      (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && !s->notifying.empty() &&
       shownOrigin(view) == s->notifying);
  if (!allowed) return FALSE;  // WebKit denies the rest
  webkit_permission_request_allow(request);
  return TRUE;
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
  return TRUE;
}

bool parseColor(const std::string& hex, GdkRGBA& out) {
  if (hex.size() != 8) return false;
  double part[4];
  for (int i = 0; i < 4; ++i) {
    const int hi = g_ascii_xdigit_value(hex[2 * i]);
    const int lo = g_ascii_xdigit_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    part[i] = (hi * 16 + lo) / 255.0;
  }
  out = GdkRGBA{part[1], part[2], part[3], part[0]};
  return true;
}

struct evalCall {
  std::function<void(result<json>)> done;
};

void onEvalDone(GObject* view, GAsyncResult* res, gpointer data) {
  std::unique_ptr<evalCall> call(static_cast<evalCall*>(data));
  GError* err = nullptr;
  JSCValue* v =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &err);
  if (v == nullptr) {
    error e(err != nullptr ? err->message : "script failed");
    g_clear_error(&err);
    call->done(std::move(e));
    return;
  }
  result<json> out = json(nullptr);
  if (!jsc_value_is_undefined(v)) {
    char* text = jsc_value_to_json(v, 0);
    out = text != nullptr ? parseJson(text) : result<json>(error("value has no JSON form"));
    g_free(text);
  }
  g_object_unref(v);
  call->done(std::move(out));
}

struct shotCall {
  std::filesystem::path png;
  std::function<void(status)> done;
};

status writePng(cairo_surface_t* surface, const std::filesystem::path& png) {
  // Written beside and renamed, so a reader never sees half a picture.
  std::filesystem::path part = png;
  part += ".part";
  if (cairo_surface_write_to_png(surface, part.c_str()) != CAIRO_STATUS_SUCCESS) {
    return error("cannot write " + part.string());
  }
  std::error_code ec;
  std::filesystem::rename(part, png, ec);
  if (ec) return error("cannot write " + png.string() + ": " + ec.message());
  return {};
}

void onShotDone(GObject* view, GAsyncResult* res, gpointer data) {
  std::unique_ptr<shotCall> call(static_cast<shotCall*>(data));
  GError* err = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, &err);
  if (surface == nullptr) {
    error e(err != nullptr ? err->message : "no snapshot");
    g_clear_error(&err);
    call->done(std::move(e));
    return;
  }
  status st = writePng(surface, call->png);
  cairo_surface_destroy(surface);
  call->done(std::move(st));
}

}  // namespace

result<std::unique_ptr<webView>> webView::create(const webViewOptions& o) {
  if (!gtk_init_check(nullptr, nullptr)) return error("无法打开图形显示");
  auto s = std::make_unique<state>();
  s->content = webkit_user_content_manager_new();
  s->view = compat::newWebView(o.dataDir, s->content);
  if (s->view == nullptr) {
    g_object_unref(s->content);
    return error("无法创建内置浏览器");
  }
  s->cancel = g_cancellable_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(s->content, kHostChannel,
                                                                         kHostWorld);
  s->messageHandler =
      g_signal_connect(s->content, (std::string("script-message-with-reply-received::") +
                                    kHostChannel).c_str(),
                       G_CALLBACK(onMessage), s.get());
  s->installScripts();

  WebKitSettings* settings = webkit_web_view_get_settings(s->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  compat::setRendering(settings, s->recovery.mode());
  GdkRGBA bg;
  if (parseColor(o.background, bg)) webkit_web_view_set_background_color(s->view, &bg);

  s->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(s->window), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(s->window), o.width, o.height);
  gtk_container_add(GTK_CONTAINER(s->window), GTK_WIDGET(s->view));
  gtk_widget_show(GTK_WIDGET(s->view));
  gtk_widget_grab_focus(GTK_WIDGET(s->view));

  state* p = s.get();
  g_signal_connect(s->window, "delete-event", G_CALLBACK(onDelete), p);
  g_signal_connect(s->window, "destroy", G_CALLBACK(onDestroy), p);
  g_signal_connect(s->window, "notify::is-active", G_CALLBACK(onActive), p);
  g_signal_connect(s->view, "close", G_CALLBACK(onPageClose), p);
  g_signal_connect(s->view, "load-changed", G_CALLBACK(onLoad), p);
  g_signal_connect(s->view, "load-failed", G_CALLBACK(onFailedLoad), p);
  g_signal_connect(s->view, "load-failed-with-tls-errors", G_CALLBACK(onTlsFailed), p);
  g_signal_connect(s->view, "web-process-terminated", G_CALLBACK(onProcessGone), p);
  g_signal_connect(s->view, "permission-request", G_CALLBACK(onPermission), p);
  g_signal_connect(s->view, "context-menu", G_CALLBACK(onContextMenu), p);

  if (o.offscreen) {
    gtk_widget_realize(s->window);
  } else {
    gtk_widget_show(s->window);
  }
  return std::unique_ptr<webView>(new webView(std::move(s)));
}

webView::webView(std::unique_ptr<state> s) : s_(std::move(s)) {}

webView::~webView() {
  state& s = *s_;
  g_cancellable_cancel(s.cancel);
  g_object_unref(s.cancel);
  if (s.comeBack != 0) g_source_remove(s.comeBack);
  if (s.retry != 0) g_source_remove(s.retry);
  g_signal_handler_disconnect(s.content, s.messageHandler);
  webkit_user_content_manager_unregister_script_message_handler_in_world(s.content, kHostChannel,
                                                                         kHostWorld);
  if (s.window != nullptr) {
    g_signal_handlers_disconnect_by_data(s.window, &s);
    g_signal_handlers_disconnect_by_data(s.view, &s);
    gtk_widget_destroy(s.window);
  }
  g_object_unref(s.content);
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
  evaluate(s_->view, script);
}

void webView::dispatch(std::function<void()> task) {
  s_->tasks.post(std::move(task));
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
  s_->reported = false;
  s_->retries = 0;
  if (s_->retry != 0) g_source_remove(std::exchange(s_->retry, 0));
  webkit_web_view_load_uri(s_->view, url.c_str());
}

void webView::setHtml(const std::string& html) {
  setHtml(html, "");
}

void webView::setHtml(const std::string& html, const std::string& page) {
  if (!s_->onUi()) return dispatch([this, html, page] { setHtml(html, page); });
  if (s_->view == nullptr) return;
  // A fresh mark for every load: only the document made from this text has
  // it, never one the page navigates to or one that was here before.
  s_->pageName = page;
  s_->pageMark = page.empty() ? std::string() : platform::randomHex(16);
  ++s_->document;
  s_->loading = true;
  s_->loadAsked = true;
  s_->waitingEvals.clear();
  s_->asked.clear();
  // No base address: the document is about:blank with an origin of its own,
  // so it can read no local file and is same-origin with no server.
  const std::string text = page.empty() ? html : markedPage(html, s_->pageMark);
  webkit_web_view_load_html(s_->view, text.c_str(), nullptr);
}

void webView::terminate() {
  if (!s_->onUi()) return dispatch([this] { terminate(); });
  s_->quitLoop();
}

void webView::allowNotifications(const std::string& origin) {
  if (!s_->onUi()) return dispatch([this, origin] { allowNotifications(origin); });
  s_->notifying = origin;
}

void webView::run() {
  state& s = *s_;
  if (!s.quit) {
    s.loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(s.loop);
    g_main_loop_unref(s.loop);
    s.loop = nullptr;
  }
  s.quit = false;
}

GtkWindow* webView::window() const {
  return s_->window != nullptr ? GTK_WINDOW(s_->window) : nullptr;
}

void webView::onClose(std::function<bool()> fn) {
  s_->onClose = std::move(fn);
}

void webView::onWebProcessGone(std::function<void(const std::string& shown)> fn) {
  s_->onGone = std::move(fn);
}

void webView::onLoadFailed(std::function<void(const std::string& uri, const std::string& why)> fn) {
  s_->onFailed = std::move(fn);
}

rendering webView::drawing() const {
  return s_->recovery.mode();
}

void webView::evalResult(const std::string& body, std::function<void(result<json>)> done) {
  if (s_->view == nullptr) return done(error("the window is gone"));
  webkit_web_view_call_async_javascript_function(s_->view, body.c_str(), -1, nullptr, nullptr,
                                                 nullptr, s_->cancel, onEvalDone,
                                                 new evalCall{std::move(done)});
}

void webView::snapshot(const std::filesystem::path& png, std::function<void(status)> done) {
  if (s_->view == nullptr) return done(error("the window is gone"));
  webkit_web_view_get_snapshot(s_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, s_->cancel, onShotDone,
                               new shotCall{png, std::move(done)});
}

}  // namespace tolm::shell
