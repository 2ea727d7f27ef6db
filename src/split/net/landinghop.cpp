/*
 * Looks up a landing by ID and builds a shared, immutable hop from it, unprotecting the password
 * on the way.
 */
#include "split/net/landinghop.h"

#include "platform/platform.h"

namespace tolm::split {

landingLookup landingHopFor(const splitConfig& cfg, std::string_view landingID) {
  if (landingID.empty()) return {};
  const splitLanding* l = cfg.findLanding(landingID);
  if (l == nullptr) return {nullptr, "", error("这个住宅 IP 已经不存在了，请重新选择出口")};
  landingHop hop{l->Addr, l->Port, l->User, ""};
  if (!l->User.empty()) {
    auto plain = platform::unprotectSecret(l->PassEnc);
    if (!plain) {
      // No hop is returned without its password, so a failed unprotect cannot turn into a login
      // attempt with an empty one.
      return {nullptr, l->Name,
              error::wrap("住宅 IP「" + l->Name + "」" + plain.err().message + "，请重新粘贴一次",
                          plain.err())};
    }
    hop.Pass = std::move(*plain);
  }
  return {std::make_shared<const landingHop>(std::move(hop)), l->Name, {}};
}

}  // namespace tolm::split
