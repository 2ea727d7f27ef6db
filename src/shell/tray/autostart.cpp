#include "shell/tray/autostart.h"

#include <glib.h>

#include <memory>
#include <system_error>

#include "platform/platform.h"

namespace tolm::shell {
namespace {

// One argument of Exec: quoted, with the quoting rules of Exec inside the
// quotes, then the escapes of a string value, and "%%" for a literal percent
// sign (a lone one would start a field code).
std::string execArgument(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      case '%':
        value += "%%";
        break;
      default:
        value += c;
    }
  }
  return value;
}

}  // namespace

std::filesystem::path autostartFile() {
  return platform::configHome() / "autostart" / "TolmVPS.desktop";
}

bool autostartOn() {
  return autostartOnAt(autostartFile());
}

// As the session reads it: an entry it cannot parse, or one the user switched
// off in the desktop's settings (which keep the file), does not start us.
bool autostartOnAt(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> keys(g_key_file_new(), g_key_file_free);
  if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, nullptr)) return false;
  constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;
  if (!g_key_file_has_group(keys.get(), group)) return false;
  // A key that is absent, or not a boolean, leaves the default.
  auto flag = [&](const char* key, bool dflt) {
    GError* err = nullptr;
    const gboolean v = g_key_file_get_boolean(keys.get(), group, key, &err);
    if (err) {
      g_error_free(err);
      return dflt;
    }
    return v != FALSE;
  };
  return !flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) && flag("X-GNOME-Autostart-enabled", true);
}

std::string autostartEntry(const std::filesystem::path& exe) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tolmbay\n"
         "Comment=Tolmbay 桌面版\n"
         "Exec=" +
         execArgument(exe.string()) +
         " -background\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

status setAutostart(bool on) {
  return setAutostartAt(on, autostartFile(), platform::selfExecutable());
}

status setAutostartAt(bool on, const std::filesystem::path& file,
                      const result<std::filesystem::path>& exe) {
  std::error_code ec;
  if (!on) {
    std::filesystem::remove(file, ec);
    if (ec) return error("删除 " + file.string() + " 失败：" + ec.message());
    return {};
  }
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return error("创建 " + file.parent_path().string() + " 失败：" + ec.message());
  if (!exe) return exe.err();
  return platform::writeFileAtomic(file, autostartEntry(*exe));
}

}  // namespace tolm::shell
