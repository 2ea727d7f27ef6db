#include "shell/tray/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <memory>
#include <utility>

#include "shell/tray/hintbudget.h"

namespace tolm::shell {
namespace {

constexpr const char* kIcon = "network-server";
constexpr const char* kTip = "Tolmbay 1.7.0";
constexpr const char* kHintTitle = "Tolmbay 仍在后台运行";
constexpr const char* kHintText = "监控没有中断。点托盘图标重新打开，右键可以退出。";

// Marks a middle click on the icon. The indicator answers it by activating the
// "打开 Tolmbay" entry, which cannot tell that from a menu click itself; the
// filter sees the call first, on the bus's own thread.
GDBusMessage* markSecondary(GDBusConnection*, GDBusMessage* msg, gboolean incoming, gpointer data) {
  if (incoming && g_dbus_message_get_message_type(msg) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
      g_strcmp0(g_dbus_message_get_interface(msg), "org.kde.StatusNotifierItem") == 0) {
    const char* member = g_dbus_message_get_member(msg);
    if (g_strcmp0(member, "SecondaryActivate") == 0 ||
        g_strcmp0(member, "XAyatanaSecondaryActivate") == 0) {
      static_cast<std::shared_ptr<std::atomic<bool>>*>(data)->get()->store(true);
    }
  }
  return msg;
}

void freeFlag(gpointer data) {
  delete static_cast<std::shared_ptr<std::atomic<bool>>*>(data);
}

}  // namespace

struct tray::impl {
  tray* owner = nullptr;
  trayHooks hooks;
  std::function<void()> onSplit;
  std::filesystem::path dataDir;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // owned by the indicator
  std::atomic<bool> quitting{false};
  bool hinted = false;
  bool hintWaiting = false;  // hint() came before the bus
  std::shared_ptr<std::atomic<bool>> secondary = std::make_shared<std::atomic<bool>>(false);
  GCancellable* cancel = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  guint filter = 0;

  ~impl() {
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    if (bus) {
      if (filter) g_dbus_connection_remove_filter(bus, filter);
      g_object_unref(bus);
    }
    if (indicator) {
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);
    }
  }

  static void busReady(GObject*, GAsyncResult* res, gpointer data) {
    GError* err = nullptr;
    GDBusConnection* c = g_bus_get_finish(res, &err);
    if (!c) {
      // Cancelled means the tray is gone; otherwise there is no session bus.
      g_error_free(err);
      return;
    }
    auto* self = static_cast<impl*>(data);
    self->bus = c;
    self->filter = g_dbus_connection_add_filter(
        c, markSecondary, new std::shared_ptr<std::atomic<bool>>(self->secondary), freeFlag);
    if (std::exchange(self->hintWaiting, false)) self->notify();
  }

  // Fire and forget: without a notification service nothing happens.
  void notify() {
    if (!bus) {
      hintWaiting = true;
      return;
    }
    GVariantBuilder actions, extras;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&extras, G_VARIANT_TYPE("a{sv}"));
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", "Tolmbay", 0U, kIcon, kHintTitle,
                                         kHintText, &actions, &extras, -1),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  static void onOpen(GtkMenuItem*, gpointer data) {
    auto* self = static_cast<impl*>(data);
    const bool middleClick = self->secondary->exchange(false);
    auto& fn = middleClick ? self->hooks.toggle : self->hooks.open;
    if (fn) fn();
  }
  static void onSplitItem(GtkMenuItem*, gpointer data) {
    auto* self = static_cast<impl*>(data);
    if (self->onSplit) self->onSplit();
  }
  static void onQuit(GtkMenuItem*, gpointer data) { static_cast<impl*>(data)->owner->quit(); }

  GtkWidget* item(const char* label, GCallback cb) {
    GtkWidget* w = gtk_menu_item_new_with_label(label);
    g_signal_connect(w, "activate", cb, this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    return w;
  }

  // The menu is built whole each time: hosts then get one new layout.
  void buildMenu() {
    // The old target goes with the old menu; the indicator must not look at it.
    app_indicator_set_secondary_activate_target(indicator, nullptr);
    menu = gtk_menu_new();
    GtkWidget* open = item("打开 Tolmbay", G_CALLBACK(onOpen));
    if (onSplit) item("浏览器分流", G_CALLBACK(onSplitItem));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    item("退出", G_CALLBACK(onQuit));
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_secondary_activate_target(indicator, open);
  }
};

tray::tray(std::unique_ptr<impl> i) : impl_(std::move(i)) {
  impl_->owner = this;
}
tray::~tray() = default;

std::unique_ptr<tray> tray::start(trayHooks hooks, const std::filesystem::path& dataDir) {
  auto i = std::make_unique<impl>();
  i->hooks = std::move(hooks);
  i->dataDir = dataDir;
  i->indicator =
      app_indicator_new("tolmvps-desktop", kIcon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(i->indicator, kTip);
  std::unique_ptr<tray> t(new tray(std::move(i)));
  impl* self = t->impl_.get();
  g_bus_get(G_BUS_TYPE_SESSION, self->cancel, impl::busReady, self);
  self->buildMenu();
  app_indicator_set_status(self->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return t;
}

void tray::setSplit(std::function<void()> onSplit) {
  impl_->onSplit = std::move(onSplit);
  impl_->buildMenu();
}

void tray::hint() {
  if (impl_->hinted || !hintBudget(impl_->dataDir)) return;
  impl_->hinted = true;
  impl_->notify();
}

void tray::quit() {
  impl_->quitting = true;
  app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_PASSIVE);
  if (impl_->hooks.quit) impl_->hooks.quit();
}

bool tray::quitting() const {
  return impl_->quitting;
}

std::vector<std::string> tray::menuLabels() const {
  std::vector<std::string> labels;
  GList* children = gtk_container_get_children(GTK_CONTAINER(impl_->menu));
  for (GList* c = children; c != nullptr; c = c->next) {
    auto* w = static_cast<GtkWidget*>(c->data);
    labels.emplace_back(GTK_IS_SEPARATOR_MENU_ITEM(w) ? ""
                                                      : gtk_menu_item_get_label(GTK_MENU_ITEM(w)));
  }
  g_list_free(children);
  return labels;
}

}  // namespace tolm::shell
