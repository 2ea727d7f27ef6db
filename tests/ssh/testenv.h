// A throw-away home folder for the SSH configuration tests: HOME points at it
// for the test's lifetime, so nothing reads the machine's own ~/.ssh.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "platform/platform.h"

namespace tolm::ssh::testing {

namespace fs = std::filesystem;

// The variable that names the home folder, and setting it. On Windows the
// value goes in as UTF-16, so a home with Chinese characters stays intact.
#ifdef _WIN32
inline constexpr const char* kHomeVar = "USERPROFILE";
inline void setVar(const char* name, const fs::path& value) {
  ::_wputenv_s(fs::path(name).c_str(), value.c_str());
}
inline void unsetVar(const char* name) {
  ::_wputenv_s(fs::path(name).c_str(), L"");
}
#else
inline constexpr const char* kHomeVar = "HOME";
inline void setVar(const char* name, const fs::path& value) {
  ::setenv(name, value.c_str(), 1);
}
inline void unsetVar(const char* name) {
  ::unsetenv(name);
}
#endif

// A path as the SSH reader writes it.
inline std::string text(const fs::path& p) {
  return platform::genericUtf8(p);
}

// The home folder's name has Chinese characters, as a Windows user name may.
class tempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / platform::fromUtf8("tolm-sshconf-用户-" + platform::randomHex(8));
    fs::create_directories(home_ / ".ssh");
    if (auto old = platform::getEnv(kHomeVar); !old.empty()) oldHome_ = old;
    setVar(kHomeVar, home_);
  }
  void TearDown() override {
    if (oldHome_) {
      setVar(kHomeVar, fs::path(std::u8string(oldHome_->begin(), oldHome_->end())));
    } else {
      unsetVar(kHomeVar);
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  const fs::path& home() const { return home_; }
  fs::path sshFolder() const { return home_ / ".ssh"; }
  // `text` with every "@" replaced by the home folder.
  std::string atHome(std::string_view text) const { return replaceAll(text, "@", testing::text(home_)); }

  // Writes `text` (with "@" as the home folder) to `rel` under the home folder.
  fs::path put(const fs::path& rel, std::string_view text) const {
    const fs::path p = home_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << atHome(text);
    return p;
  }

 private:
  fs::path home_;
  std::optional<std::string> oldHome_;
};

}  // namespace tolm::ssh::testing
