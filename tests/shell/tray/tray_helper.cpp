// The tray in a process of its own, for the tray tests.
//   tray_helper DATADIR host
// runs the tray until "退出". Each hook prints its name on a line. SIGUSR1
// adds "浏览器分流"; SIGUSR2 closes the helper's window twice (windowClosed)
// and then makes one call to the test's bus object (/Marker on
// org.kde.StatusNotifierWatcher), which arrives after anything the hints
// sent, and prints "hinted shown" or "hinted hidden": what became of the
// window.
//   tray_helper DATADIR nohost
// starts the tray, prints its menu before and after setSplit (entries joined
// by "|"), calls hint() twice, quits through the tray and ends.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>

#include "shell/tray/tray.h"

namespace {

std::unique_ptr<tolm::shell::tray> theTray;
GtkWidget* theWindow = nullptr;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string joined(const std::vector<std::string>& labels) {
  std::string s;
  for (const auto& l : labels) s += (s.empty() ? "" : "|") + l;
  return s;
}

gboolean addSplit(gpointer) {
  theTray->setSplit([] { say("split"); });
  say("split-set");
  return G_SOURCE_CONTINUE;
}

gboolean hintTwice(gpointer) {
  theTray->windowClosed(GTK_WINDOW(theWindow));
  theTray->windowClosed(GTK_WINDOW(theWindow));
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus) {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.kde.StatusNotifierWatcher", "/Marker",
                                              "org.tolm.Marker", "Mark", nullptr, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
    g_object_unref(bus);
  }
  say(gtk_widget_get_visible(theWindow) ? "hinted shown" : "hinted hidden");
  return G_SOURCE_CONTINUE;
}

gboolean noHostRun(gpointer) {
  say("menu " + joined(theTray->menuLabels()));
  theTray->setSplit([] { say("split"); });
  say("menu " + joined(theTray->menuLabels()));
  theTray->hint();
  theTray->hint();
  theTray->quit();
  say(theTray->quitting() ? "quitting" : "not quitting");
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  gtk_init(nullptr, nullptr);
  const std::string mode = argv[2];
  theTray = tolm::shell::tray::start({.open = [] { say("open"); },
                                      .toggle = [] { say("toggle"); },
                                      .quit =
                                          [] {
                                            say("quit");
                                            gtk_main_quit();
                                          }},
                                     argv[1]);
  if (mode == "nohost") {
    g_idle_add(noHostRun, nullptr);
  } else {
    theWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(theWindow);
    g_unix_signal_add(SIGUSR1, addSplit, nullptr);
    g_unix_signal_add(SIGUSR2, hintTwice, nullptr);
    say("started");
  }
  gtk_main();
  theTray.reset();
  return 0;
}
