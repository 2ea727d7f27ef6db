#include "shell/flow/keyapprovals.h"

#include "base/text.h"

namespace tolm::shell {

std::string keyReadQuestion(const std::string& origin, const std::string& path) {
  return "网页「SSH 一键接入」（" + origin +
         "）请求读取这个私钥文件，用于把它发送给面板服务器、登录并安装 "
         "Agent（不会保存）：\n\n" +
         path + "\n\n允许吗？";
}

status keyApprovals::approve(const std::string& origin, const std::string& path,
                             const msgBoxFn& box) {
  const std::string key = origin + "\n" + lowerAscii(path);
  {
    std::lock_guard lk(mu_);
    if (allowed_.contains(key)) return {};
    // The box runs a loop of its own, in which the page may ask again; that
    // request gets no second question.
    if (!asking_.insert(key).second) return error(std::string(kKeyReadRefused));
  }
  const bool yes = box && box(keyReadQuestion(origin, path), boxKind::question);
  std::lock_guard lk(mu_);
  asking_.erase(key);
  if (!yes) return error(std::string(kKeyReadRefused));
  allowed_.insert(key);
  return {};
}

}  // namespace tolm::shell
