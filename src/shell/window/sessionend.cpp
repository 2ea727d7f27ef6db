// The session's ways of ending the program: signals and a lost display.
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <utility>

#include "shell/window/window.h"

namespace tolm::shell {
namespace {

struct endHooks {
  std::function<void()> end, lost;
};

endHooks& hooks() {
  static endHooks h;
  return h;
}

gboolean onSignal(gpointer) {
  if (hooks().end) hooks().end();
  return G_SOURCE_CONTINUE;
}

// Xlib ends the process when this returns, so the shutdown runs here, on the
// UI thread that met the error, and the process ends right after it.
int onDisplayLost(Display*) {
  static std::atomic<bool> running{false};
  // Nothing of the shutdown touches the display; should something still, its
  // error must not start a second shutdown inside the first.
  if (running.exchange(true)) ::_exit(1);
  if (hooks().lost) hooks().lost();
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace

void onSessionEnd(std::function<void()> onEnd, std::function<void()> onLost) {
  hooks() = {std::move(onEnd), std::move(onLost)};
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) g_unix_signal_add(sig, onSignal, nullptr);
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(onDisplayLost);
}

}  // namespace tolm::shell
