// Runs the built tolmbay executable as a real process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/process.h"
#include "fixtures/temp_dir.h"

namespace tolm {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

const char* const kHelpTexts[] = {
    "直接打开这个面板地址（不建立 SSH 隧道）",
    "运行方式：standalone（独立，默认）或 server（连接服务器上的面板）",
    "打开设置向导",
    "启动后不显示窗口，只在托盘里运行（开机自启用）",
};

struct cliCase {
  const char* name;
  std::vector<std::string> args;
  int code;
  std::string inStderr;  // besides the help texts, when `usage` is set
  bool usage;
  std::string inStdout;
};
void PrintTo(const cliCase& c, std::ostream* os) {
  *os << c.name;
}

const cliCase kCases[] = {
    {"help", {"-h"}, 0, "用法：", true, ""},
    {"long_help", {"--help"}, 0, "用法：", true, ""},
    {"unknown_option", {"-bogus"}, 2, "-bogus", true, ""},
    {"missing_value", {"-mode"}, 2, "-mode", true, ""},
    // Without a display the window cannot open: it says why and ends with 1.
    {"no_display", {}, 1, "无法打开图形显示", false, ""},
    {"no_display_with_options",
     {"-setup", "-url=192.0.2.10:8443", "-background"},
     1,
     "无法启动内置浏览器内核",
     false,
     ""},
};

class tolmbayCli : public ::testing::TestWithParam<cliCase> {};

TEST_P(tolmbayCli, exitsWithTheRightStatusAndText) {
  const cliCase& c = GetParam();
  tolm::testing::TempDir home;
  ASSERT_FALSE(home.path().empty());

  std::vector<std::string> argv{TOLMBAY_EXE};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  tolm::testing::RunOptions opts;
  // Keep the program away from the real home folder and data folder.
  const std::string h = home.path().string();
  opts.env = {"HOME=" + h, "LOCALAPPDATA=" + h, "XDG_DATA_HOME=" + h,  "TOLM_URL=",
              "DISPLAY=",  "WAYLAND_DISPLAY=",  "XDG_RUNTIME_DIR=" + h};
  opts.timeout = std::chrono::seconds(30);
  tolm::testing::RunResult r = tolm::testing::run(argv, opts);

  EXPECT_EQ(r.status, c.code);
  const std::string& err = r.err;
  if (c.usage) {
    for (const char* help : kHelpTexts) EXPECT_THAT(err, HasSubstr(help));
    EXPECT_THAT(err, HasSubstr(c.inStderr));
    EXPECT_THAT(r.out, IsEmpty());
  } else {
    EXPECT_THAT(err, HasSubstr(c.inStderr));
    EXPECT_THAT(r.out, HasSubstr(c.inStdout));
  }
}

INSTANTIATE_TEST_SUITE_P(cases, tolmbayCli, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolm
