/*
 * Maps raw error text to a short message with substring rules tried from top to bottom, the first
 * hit returning. Several rules split once more on whether the text speaks of a timeout. The broad
 * SSH rule asks ssh::explainError before it falls back on its own wording.
 */
#include "split/exit/friendlyerr.h"

#include <initializer_list>

#include "ssh/errhint.h"

namespace tolm::split {
namespace {

bool has(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

bool hasAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (has(text, w)) return true;
  }
  return false;
}

bool timedOut(std::string_view text) {
  return hasAny(text, {"deadline exceeded", "timeout", "timed out", "超时"});
}

}  // namespace

std::string friendlyErr(std::string_view raw) {
  if (has(raw, "用户名或密码不对")) return "用户名或密码不对";
  // The prefix alone is not enough: without one of the two words the text falls through to the
  // later rules.
  if (has(raw, "住宅 IP：") && hasAny(raw, {"握手", "认证失败"})) {
    return timedOut(raw) ? "住宅 IP 没有回应，可能已经过期"
                         : "对方不是 SOCKS5 代理，或者需要用户名和密码";
  }
  if (has(raw, "连不上住宅 IP")) return "连不上这个住宅 IP：地址或端口不对，或者已经过期";
  // Has to stand before the next rule, because "SSH 连接断开" also contains "SSH 连接".
  if (has(raw, "SSH 连接断开")) return "和 VPS 的连接断开了，正在自动重连";
  if (hasAny(raw, {"SSH 连接", "没有找到 ssh"})) {
    // A forward that ssh refused is about the exit, never the panel that
    // explainError's forwarding rule has in mind.
    if (!has(raw, "open failed")) {
      if (auto h = ssh::explainError(raw); !h.title.empty()) return h.title;
    }
    return timedOut(raw) ? "连不上这台 VPS：超时没有回应" : "连不上这台 VPS";
  }
  if (has(raw, "检测出口失败")) {
    return timedOut(raw) ? "超时没有回应，请稍后再试" : "没有查到出口 IP，请稍后再试";
  }
  return std::string(raw);
}

}  // namespace tolm::split
