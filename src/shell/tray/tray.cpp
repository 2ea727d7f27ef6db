#include "shell/tray/tray.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/texts.h"
#include "shell/tray/hintbudget.h"
#include "shell/window/icon.h"
#include "shell/window/window.h"

namespace tolm::shell {
namespace {

constexpr const char* kId = "tolmvps-desktop";
constexpr const char* kTitle = "Tolmbay";
constexpr const char* kTip = "Tolmbay 1.7.0";
constexpr const char* kHintTitle = "Tolmbay 仍在后台运行";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

constexpr const char* kXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
      <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" direction="in"/><arg type="as" direction="in"/>
      <arg type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/>
    </method>
    <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
    <method name="AboutToShowGroup">
      <arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/>
    </method>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})"/><arg type="a(ias)"/>
    </signal>
  </interface>
</node>)xml";

// Menu entries by their dbusmenu ids; 0 is the root.
enum entryId : int { kOpen = 1, kQuit = 2, kSplit = 3, kSeparator = 4 };

struct entry {
  int id;
  const char* label;  // nullptr for the separator
};

GVariant* pixmaps() {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (int size : {16, 22, 24, 32, 48, 64}) {
    auto argb = appIconArgb(size);
    if (argb.empty()) continue;
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), sizeof(guint8));
    g_variant_builder_add(&b, "(ii@ay)", size, size, bytes);
  }
  return g_variant_builder_end(&b);
}

GVariant* entryProps(const entry& e) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (e.label == nullptr) {
    g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(e.label));
    g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(TRUE));
  }
  g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
  return g_variant_builder_end(&b);
}

GVariant* emptyChildren() {
  return g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0);
}

}  // namespace

struct tray::impl {
  tray* owner = nullptr;
  trayHooks hooks;
  std::function<void()> onSplit;
  std::filesystem::path dataDir;
  std::atomic<bool> quitting{false};
  bool hinted = false;
  bool hintWaiting = false;  // hint() came before the bus
  bool activated = false;    // the host passed a click on the icon on to us
  bool watcherUp = false;
  bool hostUp = false;
  guint revision = 1;

  GCancellable* cancel = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  std::string busName;
  guint itemObject = 0, menuObject = 0, nameOwner = 0, watch = 0;
  guint hostSignals[2] = {0, 0};
  GVariant* icons = nullptr;

  ~impl() {
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    unpublish();
    if (bus) g_object_unref(bus);
    if (node) g_dbus_node_info_unref(node);
    if (icons) g_variant_unref(icons);
  }

  std::vector<entry> entries() const {
    std::vector<entry> e{{kOpen, "打开 Tolmbay"}};
    if (onSplit) e.push_back({kSplit, "浏览器分流"});
    e.push_back({kSeparator, nullptr});
    e.push_back({kQuit, "退出"});
    return e;
  }

  // ---- The bus ----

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
    if (!self->quitting) self->publish();
    if (std::exchange(self->hintWaiting, false)) self->notify();
  }

  void publish() {
    static const GDBusInterfaceVTable vtable = {onCall, onGetProperty, nullptr, {}};
    node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    if (node == nullptr) return;
    itemObject = g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &vtable,
                                                   this, nullptr, nullptr);
    menuObject = g_dbus_connection_register_object(bus, kMenuPath, node->interfaces[1], &vtable,
                                                   this, nullptr, nullptr);
    busName = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    nameOwner = g_bus_own_name_on_connection(bus, busName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                             nullptr, nullptr, nullptr, nullptr);
    for (auto [i, signal] : {std::pair{0, "StatusNotifierHostRegistered"},
                             std::pair{1, "StatusNotifierHostUnregistered"}}) {
      hostSignals[i] =
          g_dbus_connection_signal_subscribe(bus, nullptr, kWatcher, signal, kWatcherPath, nullptr,
                                             G_DBUS_SIGNAL_FLAGS_NONE, onHostSignal, this, nullptr);
    }
    // The watcher may come later, or come again after the panel restarts.
    watch = g_bus_watch_name_on_connection(bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                           onWatcherUp, onWatcherGone, this, nullptr);
  }

  void unpublish() {
    if (!bus) return;
    if (watch) g_bus_unwatch_name(std::exchange(watch, 0));
    for (guint& s : hostSignals) {
      if (s) g_dbus_connection_signal_unsubscribe(bus, std::exchange(s, 0));
    }
    if (nameOwner) g_bus_unown_name(std::exchange(nameOwner, 0));
    if (itemObject) g_dbus_connection_unregister_object(bus, std::exchange(itemObject, 0));
    if (menuObject) g_dbus_connection_unregister_object(bus, std::exchange(menuObject, 0));
    watcherUp = hostUp = false;
  }

  static void onWatcherUp(GDBusConnection* c, const char*, const char* owner, gpointer data) {
    auto* self = static_cast<impl*>(data);
    self->watcherUp = true;
    g_dbus_connection_call(c, owner, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->busName.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, self->cancel, nullptr, nullptr);
    g_dbus_connection_call(c, owner, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, self->cancel,
                           onHostKnown, self);
  }

  static void onWatcherGone(GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<impl*>(data);
    self->watcherUp = false;
    self->hostUp = false;
  }

  static void onHostKnown(GObject* source, GAsyncResult* res, gpointer data) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
    if (!r) {
      // Cancelled: the tray is gone. Otherwise a watcher that cannot say
      // counts as one without a host.
      g_error_free(err);
      return;
    }
    auto* self = static_cast<impl*>(data);
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    if (self->watcherUp && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) {
      self->hostUp = g_variant_get_boolean(v) != FALSE;
    }
    g_variant_unref(v);
    g_variant_unref(r);
  }

  static void onHostSignal(GDBusConnection*, const char*, const char*, const char*,
                           const char* signal, GVariant*, gpointer data) {
    auto* self = static_cast<impl*>(data);
    self->hostUp = self->watcherUp && g_strcmp0(signal, "StatusNotifierHostRegistered") == 0;
  }

  void layoutChanged() {
    ++revision;
    if (bus && menuObject) {
      g_dbus_connection_emit_signal(bus, nullptr, kMenuPath, "com.canonical.dbusmenu",
                                    "LayoutUpdated", g_variant_new("(ui)", revision, 0), nullptr);
    }
  }

  // ---- Calls from the host ----

  static void onCall(GDBusConnection*, const char*, const char*, const char* iface,
                     const char* method, GVariant* args, GDBusMethodInvocation* inv,
                     gpointer data) {
    auto* self = static_cast<impl*>(data);
    const std::string m = method;
    if (g_strcmp0(iface, "org.kde.StatusNotifierItem") == 0) {
      // Answer first: what the click does may end the program.
      g_dbus_method_invocation_return_value(inv, nullptr);
      if (m == "Activate") {
        self->activated = true;
        self->run(self->hooks.toggle);
      } else if (m == "SecondaryActivate") {
        self->run(self->hooks.toggle);
      } else if (m == "ContextMenu") {
        self->popUp();
      }
      return;
    }
    if (m == "GetLayout") {
      g_dbus_method_invocation_return_value(inv, self->layout());
    } else if (m == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      g_variant_get(args, "(aias)", &ids, nullptr);
      std::vector<int> wanted;
      gint32 id = 0;
      while (g_variant_iter_next(ids, "i", &id)) wanted.push_back(id);
      g_variant_iter_free(ids);
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
      for (const entry& e : self->entries()) {
        bool asked = wanted.empty();
        for (int w : wanted) asked = asked || w == e.id;
        if (asked) g_variant_builder_add(&b, "(i@a{sv})", e.id, entryProps(e));
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &b));
    } else if (m == "GetProperty") {
      gint32 id = 0;
      const char* name = nullptr;
      g_variant_get(args, "(i&s)", &id, &name);
      for (const entry& e : self->entries()) {
        if (e.id != id) continue;
        GVariant* props = entryProps(e);
        GVariant* value = g_variant_lookup_value(props, name, nullptr);
        g_variant_unref(g_variant_ref_sink(props));
        if (value) {
          g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", value));
          g_variant_unref(value);
          return;
        }
      }
      g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "no such property");
    } else if (m == "Event") {
      gint32 id = 0;
      const char* kind = nullptr;
      g_variant_get(args, "(i&svu)", &id, &kind, nullptr, nullptr);
      const bool clicked = g_strcmp0(kind, "clicked") == 0;
      g_dbus_method_invocation_return_value(inv, nullptr);
      if (clicked) self->chosen(id);
    } else if (m == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(args, "(a(isvu))", &events);
      std::vector<int> clicks;
      gint32 id = 0;
      const char* kind = nullptr;
      GVariant* payload = nullptr;
      while (g_variant_iter_next(events, "(i&svu)", &id, &kind, &payload, nullptr)) {
        if (g_strcmp0(kind, "clicked") == 0) clicks.push_back(id);
        g_variant_unref(payload);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(
          inv, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
      for (int c : clicks) self->chosen(c);
    } else if (m == "AboutToShow") {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      g_dbus_method_invocation_return_value(
          inv, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                             g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                            "unknown method %s", method);
    }
  }

  GVariant* layout() const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    for (const entry& e : entries()) {
      g_variant_builder_add(&children, "v",
                            g_variant_new("(i@a{sv}@av)", e.id, entryProps(e), emptyChildren()));
    }
    GVariantBuilder rootProps;
    g_variant_builder_init(&rootProps, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&rootProps, "{sv}", "children-display", g_variant_new_string("submenu"));
    return g_variant_new("(u(ia{sv}av))", revision, 0, &rootProps, &children);
  }

  static GVariant* onGetProperty(GDBusConnection*, const char*, const char*, const char* iface,
                                 const char* prop, GError**, gpointer data) {
    auto* self = static_cast<impl*>(data);
    const std::string p = prop;
    if (g_strcmp0(iface, "com.canonical.dbusmenu") == 0) {
      if (p == "Version") return g_variant_new_uint32(3);
      if (p == "TextDirection") return g_variant_new_string("ltr");
      if (p == "Status") return g_variant_new_string("normal");
      return g_variant_new_strv(nullptr, 0);
    }
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(kId);
    if (p == "Title") return g_variant_new_string(kTitle);
    if (p == "Status") return g_variant_new_string(self->quitting ? "Passive" : "Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    if (p == "IconPixmap") {
      if (!self->icons) self->icons = g_variant_ref_sink(pixmaps());
      return g_variant_ref(self->icons);
    }
    if (p == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "",
                           g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), kTip, "");
    }
    if (p.ends_with("Pixmap")) return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    return g_variant_new_string("");  // the icon names: we draw our own
  }

  void run(const std::function<void()>& fn) {
    if (fn) fn();
  }

  void chosen(int id) {
    switch (id) {
      case kOpen:
        run(hooks.open);
        break;
      case kSplit:
        run(onSplit);
        break;
      case kQuit:
        owner->quit();
        break;
      default:
        break;
    }
  }

  // Hosts that ask the item to show its own menu (ContextMenu).
  void popUp() {
    GtkWidget* menu = gtk_menu_new();
    for (const entry& e : entries()) {
      GtkWidget* w =
          e.label ? gtk_menu_item_new_with_label(e.label) : gtk_separator_menu_item_new();
      if (e.label) {
        g_object_set_data(G_OBJECT(w), "tolm-id", GINT_TO_POINTER(e.id));
        g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                           static_cast<impl*>(data)->chosen(
                               GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "tolm-id")));
                         }),
                         this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    }
    gtk_widget_show_all(menu);
    // The menu goes when it closes; a chosen entry's activate comes first.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                       g_idle_add(
                           [](gpointer w) {
                             gtk_widget_destroy(GTK_WIDGET(w));
                             return G_SOURCE_REMOVE;
                           },
                           m);
                     }),
                     nullptr);
    gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
  }

  // ---- The hint ----

  std::string_view hintText() const {
    if (!watcherUp || !hostUp) return platform::kTexts.hintMinimised;
    return activated ? platform::kTexts.hintClickOpens : platform::kTexts.hintMenuOpens;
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
    const std::string text(hintText());
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", "Tolmbay", 0U, "", kHintTitle,
                                         text.c_str(), &actions, &extras, -1),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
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
  std::unique_ptr<tray> t(new tray(std::move(i)));
  impl* self = t->impl_.get();
  g_bus_get(G_BUS_TYPE_SESSION, self->cancel, impl::busReady, self);
  return t;
}

void tray::setSplit(std::function<void()> onSplit) {
  impl_->onSplit = std::move(onSplit);
  impl_->layoutChanged();
}

bool tray::hosted() const {
  return impl_->watcherUp && impl_->hostUp;
}

void tray::windowClosed(GtkWindow* w) {
  if (hosted()) {
    hideWindow(w);
  } else {
    minimizeWindow(w);
  }
  hint();
}

void tray::hint() {
  if (impl_->hinted || !hintBudget(impl_->dataDir)) return;
  impl_->hinted = true;
  impl_->notify();
}

void tray::quit() {
  impl_->quitting = true;
  impl_->unpublish();
  if (impl_->hooks.quit) impl_->hooks.quit();
}

bool tray::quitting() const {
  return impl_->quitting;
}

std::vector<std::string> tray::menuLabels() const {
  std::vector<std::string> labels;
  for (const entry& e : impl_->entries()) labels.emplace_back(e.label ? e.label : "");
  return labels;
}

}  // namespace tolm::shell
