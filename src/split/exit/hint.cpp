/*
 * Chooses by the state name; the states left over, such as "error" and "retry", show their
 * shortened message.
 */
#include "split/exit/hint.h"

#include "split/exit/friendlyerr.h"

namespace tolm::split {

std::string exitHint(const exitStatus& s) {
  if (s.State == "ok") return "";
  if (s.State == "off") return "出口已停用";
  if (s.State == "mismatch") return "出口 IP 和确认过的不一样，已断网";
  if (s.State == "starting") return "正在连接";
  return friendlyErr(s.Msg);
}

}  // namespace tolm::split
