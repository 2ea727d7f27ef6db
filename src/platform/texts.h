// The user texts that name the operating system or its programs. Each
// edition says them in its own terms, and this is the one place where they
// are chosen: the platform code uses them directly, and the pages get theirs
// as the global `tolmText` of every document (pageTextsScript).
//
// Thread safety: constants; pageTextsScript() is pure.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tolm::platform {

struct osTexts {
  // unprotectSecret, for a blob another user or computer sealed.
  std::string_view secretElsewhere;
  // Under "开机自动启动" on the split page.
  std::string_view autostartLead;
  // The private-key field of the add-server dialog.
  std::string_view keyFieldLabel;
  // The hint for a private key that SSH finds too open.
  std::string_view keyPermsHint;
  // The tray's hint after the window was closed, by what a click on the icon
  // does there, and for a session without a tray, where closing minimises.
  std::string_view hintClickOpens;
  std::string_view hintMenuOpens;
  std::string_view hintMinimised;
};

inline constexpr osTexts kWindowsTexts{
    .secretElsewhere = "保存的密码无法解密（换过电脑或 Windows 用户）",
    .autostartLead = "登录 Windows 后在托盘里运行，分流随时可用。",
    .keyFieldLabel = "私钥（用记事本打开服务商给的 .pem 文件，全部复制到这里）",
    .keyPermsHint =
        "SSH 拒绝使用权限过宽的私钥。请把私钥文件的权限改成只有你自己能读（右键 → 属性 → 安全）。",
    .hintClickOpens = "监控没有中断。点托盘图标重新打开，右键可以退出。",
    .hintMenuOpens = "监控没有中断。点托盘图标重新打开，右键可以退出。",
    .hintMinimised = "监控没有中断。点托盘图标重新打开，右键可以退出。",
};

inline constexpr osTexts kLinuxTexts{
    .secretElsewhere = "保存的密码无法解密（换过电脑或系统用户）",
    .autostartLead = "登录桌面后在托盘里运行，分流随时可用。",
    .keyFieldLabel = "私钥（用文本编辑器打开服务商给的 .pem 文件，全部复制到这里）",
    .keyPermsHint =
        "SSH 拒绝使用权限过宽的私钥。请把私钥文件的权限改成只有你自己能读（在终端运行 chmod 600 "
        "加上私钥文件的路径）。",
    .hintClickOpens = "监控没有中断。点托盘图标重新打开，右键可以退出。",
    .hintMenuOpens =
        "监控没有中断。点托盘图标，在菜单里选「打开 Tolmbay」重新打开，也可以在那里退出。",
    .hintMinimised =
        "这个桌面没有托盘，窗口已最小化，监控没有中断。从任务栏或活动概览里可以重新打开它。",
};

#ifdef _WIN32
inline constexpr const osTexts& kTexts = kWindowsTexts;
#else
inline constexpr const osTexts& kTexts = kLinuxTexts;
#endif

// The pages' share of `texts` by the names the pages use.
inline constexpr std::array<std::pair<std::string_view, std::string_view osTexts::*>, 2> kPageTexts{
    {{"autostartLead", &osTexts::autostartLead}, {"keyFieldLabel", &osTexts::keyFieldLabel}}};

// A script that defines `window.tolmText` (frozen) with the pages' share of
// `texts`, for the start of every document.
std::string pageTextsScript(const osTexts& texts = kTexts);

}  // namespace tolm::platform
