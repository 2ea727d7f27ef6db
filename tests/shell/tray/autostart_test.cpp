#include "shell/tray/autostart.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/scoped_env.h"
#include "fixtures/temp_dir.h"
#include "fixtures/wait.h"
#include "platform/platform.h"

namespace tolm::shell {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string execLine(const std::string& entry) {
  auto at = entry.find("\nExec=");
  if (at == std::string::npos) return "";
  at += 6;
  return entry.substr(at, entry.find('\n', at) - at);
}

TEST(autostart, entryText) {
  EXPECT_EQ(autostartEntry("/opt/Tolmbay/tolmbay"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tolmbay\n"
            "Comment=Tolmbay 桌面版\n"
            "Exec=\"/opt/Tolmbay/tolmbay\" -background\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

// Paths with the characters that Exec reserves, and what the file says.
struct quoting {
  std::string name;
  std::string path;
  std::string exec;
};

const std::vector<quoting> kQuoting = {
    {"space", "/opt/My Apps/tolmbay", R"("/opt/My Apps/tolmbay" -background)"},
    {"Chinese", "/opt/托盘/tolmbay", R"("/opt/托盘/tolmbay" -background)"},
    {"quote", "/opt/a\"b/tolmbay", R"("/opt/a\\"b/tolmbay" -background)"},
    {"dollar and backtick", "/opt/$x`y`/tolmbay", R"("/opt/\\$x\\`y\\`/tolmbay" -background)"},
    {"backslash", "/opt/a\\b/tolmbay", R"("/opt/a\\\\b/tolmbay" -background)"},
    {"percent", "/opt/100%/tolmbay", R"("/opt/100%%/tolmbay" -background)"},
    {"single quote and semicolon", "/opt/it's;here/tolmbay",
     R"("/opt/it's;here/tolmbay" -background)"},
};

TEST(autostart, execQuoting) {
  for (const auto& c : kQuoting) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(execLine(autostartEntry(c.path)), c.exec);
  }
}

// A desktop's launcher (GLib's, as GNOME and XFCE use) reads the entry and
// starts exactly the program with exactly one argument.
TEST(autostart, launcherRunsTheProgram) {
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  for (const auto& c : kQuoting) {
    SCOPED_TRACE(c.name);
    // GLib looks for the program before it undoes "%%", so it finds none.
    if (c.name == "percent") continue;
    TempDir dir;
    const fs::path exe = dir.path() / c.path.substr(1);
    const fs::path marker = dir / "ran";
    fs::create_directories(exe.parent_path());
    ASSERT_TRUE(testing::writeFile(
        exe, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$#\" \"$@\" > '" + marker.string() + "'\n", 0755));
    const fs::path file = dir / "autostart" / "TolmVPS.desktop";
    ASSERT_TRUE(setAutostartAt(true, file, exe).ok());

    GDesktopAppInfo* app = g_desktop_app_info_new_from_filename(file.c_str());
    ASSERT_NE(app, nullptr);
    GError* err = nullptr;
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(app), nullptr, nullptr, &err))
        << (err ? err->message : "");
    g_object_unref(app);
    ASSERT_TRUE(testing::eventually([&] {
      auto text = testing::readFile(marker);
      return !text.empty() && text.back() == '\n' && text.find("-background") != std::string::npos;
    }));
    EXPECT_EQ(testing::readFile(marker), exe.string() + "\n1\n-background\n");
  }
}

TEST(autostart, onOffAndErrors) {
  TempDir dir;
  const fs::path file = dir / "config" / "autostart" / "TolmVPS.desktop";
  const fs::path exe = "/opt/Tolmbay/tolmbay";

  // Off when it was never on.
  EXPECT_TRUE(setAutostartAt(false, file, exe).ok());
  EXPECT_FALSE(autostartOnAt(file));
  // On twice: the same file.
  ASSERT_TRUE(setAutostartAt(true, file, exe).ok());
  ASSERT_TRUE(setAutostartAt(true, file, exe).ok());
  EXPECT_TRUE(autostartOnAt(file));
  EXPECT_EQ(testing::readFile(file), autostartEntry(exe));
  EXPECT_TRUE(setAutostartAt(false, file, exe).ok());
  EXPECT_FALSE(autostartOnAt(file));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(setAutostartAt(false, file, exe).ok());

  // A program that does not know its own path.
  auto lost = setAutostartAt(true, file, result<fs::path>(error("找不到程序自己的路径：x")));
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.err().message, "找不到程序自己的路径：x");
  EXPECT_FALSE(autostartOnAt(file));

  // The folder cannot be made: a file stands where it would be.
  ASSERT_TRUE(testing::writeFile(dir / "blocked", "x"));
  const fs::path blocked = dir / "blocked" / "autostart" / "TolmVPS.desktop";
  EXPECT_FALSE(setAutostartAt(true, blocked, exe).ok());
  EXPECT_FALSE(autostartOnAt(blocked));

  // The entry cannot be written or removed: a folder stands in its place.
  const fs::path occupied = dir / "occupied" / "TolmVPS.desktop";
  fs::create_directories(occupied / "inside");
  EXPECT_FALSE(setAutostartAt(true, occupied, exe).ok());
  EXPECT_FALSE(setAutostartAt(false, occupied, exe).ok());
}

// What the session would do with the entry: a desktop's settings switch it
// off by keeping the file with one of two keys; turning it on again writes a
// fresh entry.
TEST(autostart, entryTheUserSwitchedOffReadsAsOff) {
  struct tc {
    const char* name;
    std::string extra;  // appended to our own entry
    bool on;
  };
  const std::vector<tc> cases = {
      {"ours", "", true},
      {"Hidden=true", "Hidden=true\n", false},
      {"Hidden=false", "Hidden=false\n", true},
      {"GNOME switch off", "X-GNOME-Autostart-enabled=false\n", false},
      {"not a boolean", "Hidden=maybe\n", true},
      {"both", "Hidden=true\nX-GNOME-Autostart-enabled=false\n", false},
  };
  TempDir dir;
  const fs::path file = dir / "autostart" / "TolmVPS.desktop";
  const fs::path exe = "/opt/Tolmbay/tolmbay";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A later key of the same name wins, as in GLib's reader.
    ASSERT_TRUE(setAutostartAt(true, file, exe).ok());
    ASSERT_TRUE(testing::writeFile(file, autostartEntry(exe) + c.extra));
    EXPECT_EQ(autostartOnAt(file), c.on);
    ASSERT_TRUE(setAutostartAt(true, file, exe).ok());
    EXPECT_TRUE(autostartOnAt(file));
  }
  // Not a desktop entry at all: the session ignores it.
  for (const std::string text : {"", "garbage\n", "[Other]\nExec=x\n"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(testing::writeFile(file, text));
    EXPECT_FALSE(autostartOnAt(file));
  }
}

TEST(autostart, userConfigFolderAndOwnExecutable) {
  TempDir dir;
  testing::ScopedEnv home("HOME", (dir / "home").string());
  testing::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
  EXPECT_EQ(autostartFile(), dir / "config" / "autostart" / "TolmVPS.desktop");
  EXPECT_FALSE(autostartOn());
  ASSERT_TRUE(setAutostart(true).ok());
  EXPECT_TRUE(autostartOn());
  auto self = platform::selfExecutable();
  ASSERT_TRUE(self);
  EXPECT_EQ(testing::readFile(autostartFile()), autostartEntry(*self));
  ASSERT_TRUE(setAutostart(false).ok());
  EXPECT_FALSE(autostartOn());
}

}  // namespace
}  // namespace tolm::shell
