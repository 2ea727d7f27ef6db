// The tray in a process of its own on a private session bus, seen from a
// small tray host written here: a StatusNotifierWatcher that records the
// items, reads their menus over com.canonical.dbusmenu and clicks them, and a
// notification service that records what it is sent.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/process.h"
#include "fixtures/temp_dir.h"
#include "fixtures/wait.h"
#include "fixtures/xvfb.h"
#include "platform/texts.h"

namespace tolm::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::ChildOptions;
using testing::eventually;
using testing::TempDir;

constexpr const char* kHostXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
  </interface>
  <interface name="org.tolm.Marker">
    <method name="Mark"/>
  </interface>
</node>)";

struct notification {
  std::string title;
  std::string body;
};

// One entry of a dbusmenu layout.
struct menuEntry {
  int id = 0;
  std::string label;  // "" for a separator
  bool visible = true;
};

// A private session bus at `address`, once it accepts connections (it prints
// its address then).
Child startBus(const fs::path& dir, const std::string& address) {
  const fs::path ready = dir / "bus-address";
  Child daemon({"/bin/sh", "-c",
                "exec /usr/bin/dbus-daemon --session --nofork --nopidfile --address=\"$0\" "
                "--print-address=3 3>\"$1\"",
                address, ready.string()},
               ChildOptions{.log = dir / "dbus.log"});
  eventually([&] {
    auto text = testing::readFile(ready);
    return (!text.empty() && text.back() == '\n') || !daemon.running();
  });
  return daemon;
}

// What runs on the session bus besides the notification service.
enum class hostKind {
  tray,         // a watcher with a tray host that shows the icons
  watcherOnly,  // a watcher, but nothing that shows the icons
  none,         // no watcher at all (stock GNOME)
};

// A private dbus-daemon and the tray host on it. The host's objects are
// served on a thread of its own.
class fakeTrayHost {
 public:
  explicit fakeTrayHost(const fs::path& dir, hostKind kind = hostKind::tray) : kind_(kind) {
    address_ = "unix:path=" + (dir / "bus").string();
    daemon_ = startBus(dir, address_);
    if (!daemon_.running()) {
      error_ = "dbus-daemon did not start: " + daemon_.log();
      return;
    }
    thread_ = std::thread([this] { serve(); });
    std::unique_lock<std::mutex> l(mu_);
    changed_.wait(l, [&] { return up_ || !error_.empty(); });
  }

  ~fakeTrayHost() {
    if (thread_.joinable()) {
      if (up_) g_main_loop_quit(loop_);
      thread_.join();
    }
    if (bus_) g_object_unref(bus_);
  }

  const std::string& error() const { return error_; }
  const std::string& address() const { return address_; }

  // The bus name and object path of the first item that registered.
  bool waitForItem(std::string& name, std::string& path) {
    std::unique_lock<std::mutex> l(mu_);
    if (!changed_.wait_for(l, 60s, [&] { return !items_.empty(); })) return false;
    name = items_[0].first;
    path = items_[0].second;
    return true;
  }

  std::vector<notification> notifications() {
    std::lock_guard<std::mutex> g(mu_);
    return notes_;
  }
  int marks() {
    std::lock_guard<std::mutex> g(mu_);
    return marks_;
  }
  // How often an item asked whether a host is there.
  int hostQueries() {
    std::lock_guard<std::mutex> g(mu_);
    return hostQueries_;
  }

  // A call on the tray's side of the bus; nullptr on failure.
  GVariant* call(const std::string& name, const std::string& path, const char* iface,
                 const char* method, GVariant* args, const char* replyType = nullptr) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus_, name.c_str(), path.c_str(), iface, method, args,
                                              replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &err);
    if (!r) {
      ADD_FAILURE() << method << ": " << err->message;
      g_error_free(err);
    }
    return r;
  }

  // The item's menu as its host would draw it.
  std::vector<menuEntry> menu(const std::string& name, const std::string& path) {
    std::vector<menuEntry> entries;
    GVariant* prop = call(name, path, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
    if (!prop) return entries;
    GVariant* inner = nullptr;
    g_variant_get(prop, "(v)", &inner);
    std::string menuPath = g_variant_get_string(inner, nullptr);
    g_variant_unref(inner);
    g_variant_unref(prop);
    GVariant* layout =
        call(name, menuPath, "com.canonical.dbusmenu", "GetLayout",
             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (!layout) return entries;
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      menuEntry e;
      GVariant* props = g_variant_get_child_value(child, 1);
      g_variant_get_child(child, 0, "i", &e.id);
      const char* text = nullptr;
      const char* type = nullptr;
      gboolean visible = TRUE;
      g_variant_lookup(props, "label", "&s", &text);
      g_variant_lookup(props, "type", "&s", &type);
      g_variant_lookup(props, "visible", "b", &visible);
      e.label = g_strcmp0(type, "separator") == 0 ? "" : (text ? text : "?");
      e.visible = visible;
      if (e.visible) entries.push_back(e);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    menuPath_ = menuPath;
    return entries;
  }

  // What a click on the entry sends. Like a host, it waits for no answer
  // ("退出" may end the tray before it answers).
  void click(const std::string& name, int id) {
    g_dbus_connection_call(bus_, name.c_str(), menuPath_.c_str(), "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0U),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

 private:
  void serve() {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, FALSE);
    if (setUp()) {
      {
        std::lock_guard<std::mutex> g(mu_);
        up_ = true;
      }
      changed_.notify_all();
      g_main_loop_run(loop_);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  bool fail(std::string why) {
    {
      std::lock_guard<std::mutex> g(mu_);
      error_ = std::move(why);
    }
    changed_.notify_all();
    return false;
  }

  bool setUp() {
    GError* err = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!bus_) return fail(std::string("bus: ") + err->message);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kHostXml, &err);
    if (!node) return fail(std::string("xml: ") + err->message);
    static const GDBusInterfaceVTable vtable = {onCall, onGetProperty, nullptr, {}};
    const std::pair<const char*, int> objects[] = {
        {"/StatusNotifierWatcher", 0}, {"/org/freedesktop/Notifications", 1}, {"/Marker", 2}};
    for (auto [path, iface] : objects) {
      if (!g_dbus_connection_register_object(bus_, path, node->interfaces[iface], &vtable, this,
                                             nullptr, &err)) {
        return fail(std::string("register: ") + err->message);
      }
    }
    g_dbus_node_info_unref(node);
    // The watcher name last: owning it is what makes the tray register.
    std::vector<const char*> names{"org.freedesktop.Notifications"};
    if (kind_ != hostKind::none) names.push_back("org.kde.StatusNotifierWatcher");
    for (const char* name : names) {
      GVariant* r = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", name, 4U), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
      if (!r) return fail(std::string("name: ") + err->message);
      g_variant_unref(r);
    }
    return true;
  }

  static void onCall(GDBusConnection*, const char* sender, const char*, const char*,
                     const char* method, GVariant* args, GDBusMethodInvocation* inv,
                     gpointer data) {
    auto* self = static_cast<fakeTrayHost*>(data);
    const std::string m = method;
    if (m == "RegisterStatusNotifierItem") {
      const char* service = nullptr;
      g_variant_get(args, "(&s)", &service);
      // Either an object path on the caller's connection, or a bus name.
      std::pair<std::string, std::string> item =
          service[0] == '/' ? std::pair<std::string, std::string>(sender, service)
                            : std::pair<std::string, std::string>(service, "/StatusNotifierItem");
      {
        std::lock_guard<std::mutex> g(self->mu_);
        self->items_.push_back(item);
      }
      self->changed_.notify_all();
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else if (m == "Notify") {
      const char *title = nullptr, *body = nullptr;
      g_variant_get_child(args, 3, "&s", &title);
      g_variant_get_child(args, 4, "&s", &body);
      {
        std::lock_guard<std::mutex> g(self->mu_);
        self->notes_.push_back({title, body});
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 1U));
    } else if (m == "Mark") {
      {
        std::lock_guard<std::mutex> g(self->mu_);
        ++self->marks_;
      }
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else {
      g_dbus_method_invocation_return_value(inv, nullptr);
    }
  }

  static GVariant* onGetProperty(GDBusConnection*, const char*, const char*, const char*,
                                 const char* prop, GError**, gpointer data) {
    auto* self = static_cast<fakeTrayHost*>(data);
    const std::string p = prop;
    if (p == "IsStatusNotifierHostRegistered") {
      std::lock_guard<std::mutex> g(self->mu_);
      ++self->hostQueries_;
      return g_variant_new_boolean(self->kind_ == hostKind::tray);
    }
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    std::lock_guard<std::mutex> g(self->mu_);
    std::vector<const char*> names;
    for (const auto& i : self->items_) names.push_back(i.first.c_str());
    return g_variant_new_strv(names.data(), static_cast<gssize>(names.size()));
  }

  hostKind kind_;
  std::string address_;
  std::string error_;
  Child daemon_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::string menuPath_;  // test thread only
  std::mutex mu_;
  std::condition_variable changed_;
  bool up_ = false;
  std::vector<std::pair<std::string, std::string>> items_;
  std::vector<notification> notes_;
  int marks_ = 0;
  int hostQueries_ = 0;
};

int countLines(const std::string& text, const std::string& line) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(line + "\n", at)) != std::string::npos; ++at) {
    if (at == 0 || text[at - 1] == '\n') ++n;
  }
  return n;
}

std::vector<std::string> labels(const std::vector<menuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.label);
  return out;
}

int idOf(const std::vector<menuEntry>& entries, const std::string& label) {
  for (const auto& e : entries) {
    if (e.label == label) return e.id;
  }
  ADD_FAILURE() << "no entry " << label;
  return -1;
}

// A display, the host on its private bus, and the tray started on it.
class trayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ready()) << xvfb_.error();
    newHost("first");
  }

  // A host on a bus of its own, for one run of the tray.
  void newHost(const std::string& name, hostKind kind = hostKind::tray) {
    tray_ = Child();
    run_ = dir_ / name;
    fs::create_directories(run_);
    host_ = std::make_unique<fakeTrayHost>(run_, kind);
    ASSERT_TRUE(host_->error().empty()) << host_->error();
  }

  // Starts the tray; false when it did not come up and register. Once this
  // returns, the tray also knows whether a host is there: it asked, and the
  // answer came before the click this sends.
  bool startTray() {
    ChildOptions o{.log = run_ / "tray.log",
                   .env = {"DBUS_SESSION_BUS_ADDRESS=" + host_->address()}};
    tray_ = Child({TOLM_TRAY_HELPER, data().string(), "host"}, o);
    if (!tray_.started()) return false;
    if (!eventually([&] { return countLines(tray_.log(), "started") == 1 || !tray_.running(); }) ||
        !tray_.running() || !host_->waitForItem(name_, path_) ||
        !eventually([&] { return host_->hostQueries() > 0; })) {
      return false;
    }
    middleClick();
    return saw("toggle");
  }

  // The tray without a host to register with: up once its own name is on
  // the bus (that name has no owner before the tray published its objects).
  bool startTrayUnhosted() {
    ChildOptions o{.log = run_ / "tray.log",
                   .env = {"DBUS_SESSION_BUS_ADDRESS=" + host_->address()}};
    tray_ = Child({TOLM_TRAY_HELPER, data().string(), "host"}, o);
    if (!tray_.started()) return false;
    name_ = "org.kde.StatusNotifierItem-" + std::to_string(tray_.pid()) + "-1";
    path_ = "/StatusNotifierItem";
    return eventually([&] {
             if (!tray_.running()) return true;
             GVariant* r = host_->call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "NameHasOwner",
                                       g_variant_new("(s)", name_.c_str()), "(b)");
             gboolean owned = FALSE;
             if (r) {
               g_variant_get(r, "(b)", &owned);
               g_variant_unref(r);
             }
             return owned != FALSE;
           }) &&
           tray_.running();
  }

  // A click on the icon, as hosts pass it on; and a middle click.
  void click(const char* method = "Activate") {
    GVariant* r = host_->call(name_, path_, "org.kde.StatusNotifierItem", method,
                              g_variant_new("(ii)", 0, 0));
    if (r) g_variant_unref(r);
  }
  void middleClick() { click("SecondaryActivate"); }

  // The menu once it has `n` entries.
  std::vector<menuEntry> menuOf(std::size_t n) {
    std::vector<menuEntry> m;
    eventually([&] { return (m = host_->menu(name_, path_)).size() == n; }, 30s);
    return m;
  }

  bool saw(const std::string& line, int times = 1) {
    return eventually([&] { return countLines(tray_.log(), line) >= times || !tray_.running(); }) &&
           countLines(tray_.log(), line) == times;
  }

  fs::path data() const { return dir_ / "TolmVPS"; }

  TempDir dir_;
  fs::path run_;
  testing::Xvfb xvfb_;
  std::unique_ptr<fakeTrayHost> host_;
  Child tray_;
  std::string name_, path_;
};

TEST_F(trayTest, menuEntriesAndClicks) {
  ASSERT_TRUE(startTray()) << tray_.log();
  auto menu = menuOf(3);
  EXPECT_EQ(labels(menu), (std::vector<std::string>{"打开 Tolmbay", "", "退出"}));

  ::kill(tray_.pid(), SIGUSR1);
  ASSERT_TRUE(saw("split-set")) << tray_.log();
  menu = menuOf(4);
  ASSERT_EQ(labels(menu), (std::vector<std::string>{"打开 Tolmbay", "浏览器分流", "", "退出"}));

  host_->click(name_, idOf(menu, "打开 Tolmbay"));
  EXPECT_TRUE(saw("open")) << tray_.log();
  host_->click(name_, idOf(menu, "浏览器分流"));
  EXPECT_TRUE(saw("split")) << tray_.log();
  // A click on the icon toggles the window, as does a middle click; neither
  // counts as the menu's "打开 Tolmbay".
  click();
  EXPECT_TRUE(saw("toggle", 2)) << tray_.log();
  middleClick();
  EXPECT_TRUE(saw("toggle", 3)) << tray_.log();
  host_->click(name_, idOf(menu, "打开 Tolmbay"));
  EXPECT_TRUE(saw("open", 2)) << tray_.log();
  EXPECT_EQ(countLines(tray_.log(), "toggle"), 3);

  host_->click(name_, idOf(menu, "退出"));
  EXPECT_EQ(tray_.waitExit(60s), 0) << tray_.log();
  EXPECT_EQ(countLines(tray_.log(), "quit"), 1) << tray_.log();
}

// The icon is the program's own drawing, in the sizes trays ask for, and
// the item says that a click is not just its menu.
TEST_F(trayTest, ownIconAndClickableItem) {
  ASSERT_TRUE(startTray()) << tray_.log();
  auto prop = [&](const char* name) {
    return host_->call(name_, path_, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
  };
  GVariant* r = prop("IconPixmap");
  ASSERT_NE(r, nullptr);
  GVariant* icons = nullptr;
  g_variant_get(r, "(v)", &icons);
  ASSERT_GE(g_variant_n_children(icons), 3U);
  for (gsize i = 0; i < g_variant_n_children(icons); ++i) {
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(icons, i, "(ii@ay)", &w, &h, &bytes);
    EXPECT_EQ(w, h);
    EXPECT_EQ(g_variant_n_children(bytes), static_cast<gsize>(w) * h * 4);
    // Some pixel is opaque and coloured: a drawing, not an empty square.
    gsize n = 0;
    const auto* px = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &n, 1));
    bool drawn = false;
    for (gsize p = 0; p + 3 < n && !drawn; p += 4) drawn = px[p] == 255 && px[p + 3] > px[p + 1];
    EXPECT_TRUE(drawn) << w;
    g_variant_unref(bytes);
  }
  g_variant_unref(icons);
  g_variant_unref(r);
  r = prop("ItemIsMenu");
  ASSERT_NE(r, nullptr);
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  EXPECT_FALSE(g_variant_get_boolean(v));
  g_variant_unref(v);
  g_variant_unref(r);
}

// The hint goes out at most once per run, and in two runs ever; it says what
// a click on the icon does where the host has shown that it passes clicks on.
TEST_F(trayTest, hintAsNotification) {
  struct tc {
    std::optional<std::string> count;  // tray-hint before the run
    bool clicked;                      // the host passed a click on before the close
    std::size_t shown;
    std::string after;
  };
  const std::vector<tc> cases = {
      {std::nullopt, true, 1, "1"}, {"1", false, 1, "2"}, {"2", true, 0, "2"}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.count.value_or("none"));
    fs::remove_all(data());
    if (c.count) {
      fs::create_directories(data());
      ASSERT_TRUE(testing::writeFile(data() / "tray-hint", *c.count));
    }
    newHost("run" + std::to_string(i));
    ASSERT_TRUE(startTray()) << tray_.log();
    if (c.clicked) {
      click();
      ASSERT_TRUE(saw("toggle", 2)) << tray_.log();
    }
    // Two closes of the window, each with two hints; the mark arrives after
    // anything the hints sent. With a host, the window goes to the tray.
    for (int closes = 1; closes <= 2; ++closes) {
      ::kill(tray_.pid(), SIGUSR2);
      ASSERT_TRUE(saw("hinted hidden", closes)) << tray_.log();
      ASSERT_EQ(host_->marks(), closes);
    }
    auto notes = host_->notifications();
    ASSERT_EQ(notes.size(), c.shown);
    for (const auto& n : notes) {
      EXPECT_EQ(n.title, "Tolmbay 仍在后台运行");
      EXPECT_EQ(n.body,
                c.clicked ? platform::kTexts.hintClickOpens : platform::kTexts.hintMenuOpens);
    }
    EXPECT_EQ(testing::readFile(data() / "tray-hint"), c.after);
  }
}

// Nothing shows the icon (no watcher, as on stock GNOME, or a watcher with no
// host): closing minimises the window instead of hiding it beyond reach, and
// the hint says so.
TEST_F(trayTest, withoutATrayHostClosingMinimises) {
  for (hostKind kind : {hostKind::none, hostKind::watcherOnly}) {
    SCOPED_TRACE(kind == hostKind::none ? "no watcher" : "watcher without a host");
    fs::remove_all(data());
    newHost(kind == hostKind::none ? "none" : "watcher", kind);
    if (kind == hostKind::none) {
      ASSERT_TRUE(startTrayUnhosted()) << tray_.log();
    } else {
      ASSERT_TRUE(startTray()) << tray_.log();
    }
    ::kill(tray_.pid(), SIGUSR2);
    ASSERT_TRUE(saw("hinted shown")) << tray_.log();
    // Without a watcher there is no mark to wait for: the hint may still be
    // on its way on the bus.
    ASSERT_TRUE(eventually([&] { return !host_->notifications().empty(); })) << tray_.log();
    auto notes = host_->notifications();
    ASSERT_EQ(notes.size(), 1U);
    EXPECT_EQ(notes[0].body, platform::kTexts.hintMinimised);
  }
}

// No tray host to show the icon, and no notification service: with no session
// bus at all, or with a bus nobody hosts a tray on.
TEST(trayNoHost, startsAndNothingBlocks) {
  for (bool bus : {false, true}) {
    SCOPED_TRACE(bus ? "bus without a host" : "no session bus");
    TempDir dir;
    testing::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << xvfb.error();
    testing::RunOptions o;
    Child daemon;
    if (bus) {
      const std::string address = "unix:path=" + (dir / "bus").string();
      daemon = Child(
          {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address});
      ASSERT_TRUE(eventually([&] { return fs::exists(dir / "bus") || !daemon.running(); }));
      o.env = {"DBUS_SESSION_BUS_ADDRESS=" + address};
    }
    auto r = testing::run({TOLM_TRAY_HELPER, (dir / "TolmVPS").string(), "nohost"}, o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "menu 打开 Tolmbay||退出\n"
              "menu 打开 Tolmbay|浏览器分流||退出\n"
              "quit\n"
              "quitting\n");
    EXPECT_EQ(testing::readFile(dir / "TolmVPS" / "tray-hint"), "1");
  }
}

}  // namespace
}  // namespace tolm::shell
