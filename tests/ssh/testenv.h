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

class tempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("tolm-sshconf-" + platform::randomHex(8));
    fs::create_directories(home_ / ".ssh");
    if (const char* old = ::getenv("HOME")) oldHome_ = old;
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (oldHome_) {
      ::setenv("HOME", oldHome_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  const fs::path& home() const { return home_; }
  fs::path sshFolder() const { return home_ / ".ssh"; }
  // `text` with every "@" replaced by the home folder.
  std::string atHome(std::string_view text) const { return replaceAll(text, "@", home_.string()); }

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
