// The landing edit of a tested proxy.
#include <algorithm>

#include "base/text.h"
#include "platform/platform.h"
#include "split/config/names.h"
#include "split/config/valid.h"
#include "split/lines/proxy.h"

namespace tolm::split {

result<landingSaved> putLandingIn(splitConfig& cfg, const proxyLine& proxy,
                                  const probeResult& probe, std::int64_t nowUnix) {
  const std::string addr = lowerAscii(proxy.Host);
  const splitLanding* found = nullptr;
  for (const auto& l : cfg.Landings) {
    if (lowerAscii(l.Addr) == addr && l.Port == proxy.Port && l.User == proxy.User) found = &l;
  }

  std::string id;
  std::string name;
  if (found != nullptr) {
    id = found->ID;
    name = found->Name;
  } else {
    const std::string place = probe.geo.place();
    name = uniqueName(place.empty() ? "住宅 IP" : place + "住宅",
                      [&](const std::string& n) { return cfg.landingNameTaken(n); });
  }

  auto checked = validateLanding(cfg, id, name, proxy.Host, proxy.Port, proxy.User, proxy.Pass);
  if (!checked) return checked.err();
  splitLanding l = std::move(*checked);
  if (!proxy.Pass.empty()) {
    auto enc = platform::protectSecret(proxy.Pass);
    if (!enc) return enc.err();
    l.PassEnc = std::move(*enc);
  }
  l.CC = probe.geo.CC;
  l.City = probe.geo.City;
  l.IPs = probe.IPs;
  l.Checked = nowUnix;

  landingSaved out;
  if (found != nullptr) {
    l.Confirmed = found->Confirmed;
    const auto at = static_cast<std::size_t>(found - cfg.Landings.data());
    cfg.Landings[at] = l;
    for (const auto& e : cfg.Exits) {
      if (e.Enabled && e.Landing == l.ID) out.restart.push_back(e.ID);
    }
  } else {
    do {
      l.ID = platform::randomHex(4);
    } while (cfg.findLanding(l.ID) != nullptr);
    cfg.Landings.push_back(l);
  }
  out.landing = std::move(l);
  return out;
}

}  // namespace tolm::split
