/*
 * Checks how switching autostart on and off shows in the current user's Run key, and how the
 * stored command is quoted. The tests that touch the registry first set up a
 * testenv::privateRegistry and stop if it is not ok. They also use the Windows API directly, so
 * the code under test is not the only witness to what it wrote.
 */
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/autostart.h"
#include "platform/platform.h"
#include "testenv_windows.h"

namespace tolm::platform {
namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The Run key's "TolmVPS" value, or "(none)".
std::wstring runValue() {
  wchar_t buf[4096];
  DWORD size = sizeof buf;
  // RRF_RT_REG_SZ makes a value of another type fail too, and RegGetValueW ensures the terminating
  // null that returning buf relies on.
  if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"TolmVPS", RRF_RT_REG_SZ, nullptr, buf,
                     &size) != ERROR_SUCCESS) {
    return L"(none)";
  }
  return buf;
}

TEST(autostartTest, onWritesTheQuotedProgramAndOffRemovesIt) {
  testenv::privateRegistry reg;
  ASSERT_TRUE(reg.ok());
  EXPECT_FALSE(autostartOn());
  EXPECT_TRUE(setAutostart(false).ok()) << "off when it was never on";

  ASSERT_TRUE(setAutostart(true).ok());
  EXPECT_TRUE(autostartOn());
  const auto exe = selfExecutable();
  ASSERT_TRUE(exe.ok());
  EXPECT_EQ(sys::narrow(runValue()), "\"" + utf8(*exe) + "\" -background");

  ASSERT_TRUE(setAutostart(false).ok());
  EXPECT_FALSE(autostartOn());
  EXPECT_EQ(runValue(), L"(none)");
}

TEST(autostartTest, commandQuotesPathsWithSpacesAndChinese) {
  EXPECT_EQ(autostartCommand(L"C:\\Users\\张 三\\AppData\\Local\\Tolmbay\\tolmbay.exe"),
            L"\"C:\\Users\\张 三\\AppData\\Local\\Tolmbay\\tolmbay.exe\" -background");
}

// Another value in the key is left alone; a value of another type does not
// count as on.
TEST(autostartTest, onlyItsOwnStringValueCounts) {
  testenv::privateRegistry reg;
  ASSERT_TRUE(reg.ok());
  HKEY k = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &k, nullptr),
            ERROR_SUCCESS);
  const DWORD one = 1;
  ::RegSetValueExW(k, L"TolmVPS", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  // The size counts bytes with the terminating null: 9 characters give (9 + 1) * 2 = 20.
  const std::wstring other = L"other.exe";
  ::RegSetValueExW(k, L"Other", 0, REG_SZ, reinterpret_cast<const BYTE*>(other.c_str()),
                   static_cast<DWORD>((other.size() + 1) * sizeof(wchar_t)));
  EXPECT_FALSE(autostartOn());
  // Switching on has to replace the DWORD, and switching off must then leave "Other" in place.
  ASSERT_TRUE(setAutostart(true).ok());
  ASSERT_TRUE(setAutostart(false).ok());
  EXPECT_EQ(::RegQueryValueExW(k, L"Other", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  ::RegCloseKey(k);
}

}  // namespace
}  // namespace tolm::platform
