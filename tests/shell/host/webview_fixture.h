// A real web view on a private virtual display, with every folder WebKit and
// GTK write to inside a temporary folder, and helpers that run the loop until
// the page reports.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "fixtures/scoped_env.h"
#include "fixtures/temp_dir.h"
#include "fixtures/xvfb.h"
#include "shell/host/webview.h"

namespace tolm::shell {

using namespace std::chrono_literals;

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the loop until it is terminated or `bound` passes; false on the
  // bound.
  bool runUntilTerminated(std::chrono::milliseconds bound = 60s);
  // Runs the loop until the page has called tolmReport `count` times in all;
  // the reports, each the list of the call's arguments.
  const std::vector<json>& waitReports(std::size_t count, std::chrono::milliseconds bound = 60s);
  // A page whose body is `script`.
  static std::string page(const std::string& script);

  testing::TempDir dir_{"tolm-webview-"};
  std::vector<std::unique_ptr<testing::ScopedEnv>> env_;
  std::unique_ptr<testing::Xvfb> x_;
  std::unique_ptr<webView> view_;
  std::vector<json> reports_;
  std::size_t wanted_ = 0;
};

}  // namespace tolm::shell
