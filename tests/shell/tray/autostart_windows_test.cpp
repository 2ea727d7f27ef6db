/*
 * Exercises switching autostart on and off in the Windows registry, under a key path that contains
 * the process id, so the user's real settings stay untouched. The tests pass that path to
 * setAutostartIn and autostartOnIn, and read the stored string directly where its exact text
 * matters.
 */
#include "shell/tray/autostart_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/sys_windows.h"

namespace tolm::shell {
namespace {

namespace sys = platform::sys;

// A Run key of the test's own under HKEY_CURRENT_USER, removed at the end.
class autostartTest : public ::testing::Test {
 protected:
  // Deletes from parent_ down, since removing key_ alone would leave its parent behind. The result
  // is ignored because a test that stored nothing may have no key to delete.
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, sys::widen(parent_).c_str()); }
  std::string value() const {
    wchar_t buf[512] = {};
    DWORD size = sizeof buf;
    if (::RegGetValueW(HKEY_CURRENT_USER, sys::widen(key_).c_str(), L"TolmVPS", RRF_RT_REG_SZ,
                       nullptr, buf, &size) != ERROR_SUCCESS) {
      return "<none>";
    }
    return sys::narrow(buf);
  }
  const std::string parent_ = "Software\\TolmbayTest-" + std::to_string(::GetCurrentProcessId());
  // Built from parent_, so it must stay declared after it.
  const std::string key_ = parent_ + "\\Run";
};

TEST_F(autostartTest, offWhenNeverOnSucceeds) {
  EXPECT_FALSE(autostartOnIn(key_));
  EXPECT_TRUE(setAutostartIn(false, key_, std::filesystem::path(L"C:\\x.exe")));
  EXPECT_FALSE(autostartOnIn(key_));
}

TEST_F(autostartTest, onWritesTheQuotedPathAndBackground) {
  const std::filesystem::path exe = sys::widen("C:\\Program Files\\托盘\\tolmbay.exe");
  ASSERT_TRUE(setAutostartIn(true, key_, exe));
  EXPECT_TRUE(autostartOnIn(key_));
  EXPECT_EQ(value(), "\"C:\\Program Files\\托盘\\tolmbay.exe\" -background");
  ASSERT_TRUE(setAutostartIn(false, key_, exe));
  EXPECT_FALSE(autostartOnIn(key_));
  EXPECT_EQ(value(), "<none>");
}

TEST_F(autostartTest, noExecutableWritesNothing) {
  const auto st = setAutostartIn(true, key_, error("no path"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.err().message, "no path");
  EXPECT_FALSE(autostartOnIn(key_));
}

}  // namespace
}  // namespace tolm::shell
