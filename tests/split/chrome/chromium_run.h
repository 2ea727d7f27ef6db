// Debian's Chromium for the extension's tests: headless, quiet, on a
// user-data folder and a home of the test's own, with one unpacked extension
// folder loaded and no other.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/process.h"

namespace tolm::split::testing {

inline const std::filesystem::path kChromium = "/usr/bin/chromium";

// The command line up to the first page, which the caller adds.
inline std::vector<std::string> chromiumArgs(const std::filesystem::path& userData,
                                             const std::filesystem::path& extension) {
  std::vector<std::string> argv = {kChromium.string(),
                                   "--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + userData.string(),
                                   "--load-extension=" + extension.string(),
                                   "--disable-extensions-except=" + extension.string()};
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  return argv;
}

// Its home, configuration and cache under `tmp` / "home", its output in
// `tmp` / "chromium.log".
inline tolm::testing::ChildOptions chromiumOptions(const std::filesystem::path& tmp) {
  const std::filesystem::path home = tmp / "home";
  std::filesystem::create_directories(home);
  tolm::testing::ChildOptions opts;
  opts.log = tmp / "chromium.log";
  opts.env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
              "XDG_CACHE_HOME=" + (home / ".cache").string()};
  opts.stopGrace = std::chrono::seconds(20);
  return opts;
}

}  // namespace tolm::split::testing
