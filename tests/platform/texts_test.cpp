#include "platform/texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolm::platform {
namespace {

std::vector<std::string_view> all(const osTexts& t) {
  return {t.secretElsewhere, t.autostartLead, t.keyFieldLabel, t.keyPermsHint,
          t.hintClickOpens,  t.hintMenuOpens, t.hintMinimised};
}

// The Linux edition names neither Windows nor its programs; each text is
// there (an empty one would leave a hole in a page or a message).
TEST(osTexts, LinuxTextsAreLinuxOwn) {
  for (std::string_view text : all(kLinuxTexts)) {
    SCOPED_TRACE(std::string(text));
    EXPECT_FALSE(text.empty());
    for (std::string_view word :
         {"Windows", "记事本", "资源管理器", "PowerShell", ".exe", "注册表", "属性 → 安全"}) {
      EXPECT_EQ(text.find(word), std::string_view::npos) << word;
    }
  }
#ifndef _WIN32
  EXPECT_EQ(&kTexts, &kLinuxTexts);
#endif
}

// The Windows edition keeps its own words.
TEST(osTexts, WindowsTextsStayAsWritten) {
  EXPECT_EQ(kWindowsTexts.secretElsewhere, "保存的密码无法解密（换过电脑或 Windows 用户）");
  EXPECT_EQ(kWindowsTexts.autostartLead, "登录 Windows 后在托盘里运行，分流随时可用。");
  EXPECT_EQ(kWindowsTexts.keyFieldLabel,
            "私钥（用记事本打开服务商给的 .pem 文件，全部复制到这里）");
  EXPECT_EQ(
      kWindowsTexts.keyPermsHint,
      "SSH 拒绝使用权限过宽的私钥。请把私钥文件的权限改成只有你自己能读（右键 → 属性 → 安全）。");
  EXPECT_EQ(kWindowsTexts.hintClickOpens, "监控没有中断。点托盘图标重新打开，右键可以退出。");
}

TEST(osTexts, PageScriptCarriesThePageTextsAsJson) {
  osTexts t = kLinuxTexts;
  t.autostartLead = "a\"</script>\\b";
  const std::string script = pageTextsScript(t);
  EXPECT_NE(script.find(R"("autostartLead":"a\"</script>\\b")"), std::string::npos) << script;
  EXPECT_NE(script.find(std::string(kLinuxTexts.keyFieldLabel)), std::string::npos) << script;
  EXPECT_EQ(script.find(std::string(kLinuxTexts.secretElsewhere)), std::string::npos) << script;
}

}  // namespace
}  // namespace tolm::platform
