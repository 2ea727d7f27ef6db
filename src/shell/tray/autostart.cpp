#include "shell/tray/autostart.h"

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

bool autostartOnAt(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec);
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
