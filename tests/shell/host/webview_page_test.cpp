// What the view grants or withholds from a page: the context menu and the
// clipboard.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "fixtures/https_server.h"
#include "webview_fixture.h"

namespace tolm::shell {
namespace {

// Counts emissions of a signal of the web view class, whichever handler
// ends the emission.
class signalCount {
 public:
  explicit signalCount(const char* name) : id_(g_signal_lookup(name, WEBKIT_TYPE_WEB_VIEW)) {
    hook_ = g_signal_add_emission_hook(
        id_, 0,
        [](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
          auto* self = static_cast<signalCount*>(data);
          ++self->count_;
          if (self->onEmit) self->onEmit();
          return TRUE;
        },
        this, nullptr);
  }
  ~signalCount() { g_signal_remove_emission_hook(id_, hook_); }
  int count() const { return count_; }
  // Runs as the emission starts.
  std::function<void()> onEmit;

 private:
  guint id_;
  gulong hook_;
  int count_ = 0;
};

int shownPopups() {
  int n = 0;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (gtk_window_get_window_type(w) == GTK_WINDOW_POPUP && gtk_widget_get_mapped(GTK_WIDGET(w)))
      ++n;
  }
  g_list_free(all);
  return n;
}

void showAndFocus(webView& v) {
  gtk_window_present(v.window());
  gtk_widget_grab_focus(gtk_bin_get_child(GTK_BIN(v.window())));
}

// A key press on the view, as the keyboard sends it.
void pressKey(webView& v) {
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(v.window()));
  GdkDisplay* display = gtk_widget_get_display(view);
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_a, &keys, &n);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* ev = gdk_event_new(type);
    ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
    ev->key.send_event = TRUE;
    ev->key.time = GDK_CURRENT_TIME;
    ev->key.keyval = GDK_KEY_a;
    ev->key.hardware_keycode = n > 0 ? keys[0].keycode : 38;
    ev->key.string = g_strdup("a");
    ev->key.length = 1;
    gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(ev);
    gdk_event_free(ev);
  }
  g_free(keys);
}

TEST_F(WebViewTest, ContextMenuIsNeverShown) {
  signalCount menus("context-menu");
  showAndFocus(*view_);
  view_->setHtml(page(R"(
    document.addEventListener('contextmenu', () => tolmReport('page saw it'));
    tolmReport('loaded');
  )"));
  ASSERT_EQ(waitReports(1).size(), 1u);
  int popups = -1;
  // Set before the menu is asked for: WebKit may ask while the page's
  // report is still on its way.
  menus.onEmit = [&] {
    // A task runs after the emission, when a menu would be on screen.
    view_->dispatch([&] {
      popups = shownPopups();
      view_->terminate();
    });
  };
  // The keyboard's menu key: the page gets its event, then WebKit asks for the menu.
  gboolean handled = FALSE;
  g_signal_emit_by_name(gtk_bin_get_child(GTK_BIN(view_->window())), "popup-menu", &handled);
  wanted_ = 2;
  while ((reports_.size() < 2 || popups < 0) && runUntilTerminated()) {
  }
  EXPECT_EQ(reports_.size(), 2u);
  EXPECT_EQ(menus.count(), 1);
  EXPECT_EQ(popups, 0);
}

TEST_F(WebViewTest, ClipboardReadIsGrantedToASecurePage) {
  signalCount asks("permission-request");
  testing::HttpsServer web{testing::HttpsOptions{.tls = false}};
  ASSERT_TRUE(web.start());
  web.inject("/", testing::Reply{.status = 200,
                                 .body = page(R"(
    document.addEventListener('keydown', () => {
      navigator.clipboard.readText().then(t => tolmReport('read', t, isSecureContext),
                                          e => tolmReport('refused', String(e), isSecureContext));
    });
    tolmReport('loaded');
  )"),
                                 .contentType = "text/html; charset=utf-8"});
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "剪贴板里的地址", -1);
  showAndFocus(*view_);
  view_->navigate(web.url("/"));
  ASSERT_EQ(waitReports(1).size(), 1u);
  pressKey(*view_);  // reading the clipboard needs the user's gesture
  const auto& r = waitReports(2);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1], (json{"read", "剪贴板里的地址", true}));
  EXPECT_GE(asks.count(), 1);
}

}  // namespace
}  // namespace tolm::shell
