// The probes of the binding flow and its configuration edits.
#include "split/manager/flow.h"

#include <algorithm>
#include <chrono>

#include "platform/platform.h"
#include "split/config/addr.h"
#include "split/config/names.h"
#include "split/config/valid.h"
#include "split/exit/detect.h"
#include "split/exit/forward.h"
#include "split/exit/geolookup.h"
#include "split/lines/lines.h"
#include "split/manager/manager.h"

namespace tolm::split {
namespace {

using namespace std::chrono_literals;

const char* const kMovedOn = "设置刚刚有变化，请重新选择";

bool isIPv4(const std::string& ip) {
  return ip.find(':') == std::string::npos;
}

std::string joinedComma(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ",";
    out += p;
  }
  return out;
}

// The last exit with the host and landing: the one a plan for them uses.
splitExit* exitFor(splitConfig& c, const std::string& host, const std::string& landing) {
  splitExit* found = nullptr;
  for (auto& e : c.Exits) {
    if (e.Host == host && e.Landing == landing) found = &e;
  }
  return found;
}

std::string boundExit(const splitConfig& c, const std::string& profile) {
  for (const auto& b : c.Bindings) {
    if (b.Profile == profile) return b.Exit;
  }
  return "";
}

std::string newExitID(const splitConfig& c) {
  std::string id;
  do {
    id = platform::randomHex(4);
  } while (c.findExit(id) != nullptr);
  return id;
}

}  // namespace

boost::asio::awaitable<result<probeResult>> probeVia(stopSignal stop,
                                                     std::shared_ptr<const socksHop> hop,
                                                     bool withGeo) {
  result<std::vector<std::string>> ips = co_await detectExit(stop.childFor(40s), hop);
  if (!ips) co_return ips.err();
  // Each request is a new connection; a landing that answers each from
  // another address cannot be held to an expected IP.
  if (hop->Landing && std::count_if(ips->begin(), ips->end(), isIPv4) > 1) {
    co_return error("这个住宅 IP 每次连接都在变，请换成固定 IP 的");
  }
  probeResult r{.IPs = *ips, .geo = {}, .at = std::chrono::system_clock::now()};
  if (withGeo) {
    result<geoInfo> g = co_await lookupGeo(stop.childFor(12s), hop);
    if (g) r.geo = *g;
  }
  co_return r;
}

boost::asio::awaitable<result<probeResult>> probeHost(stopSignal stop, std::string host,
                                                      std::shared_ptr<const landingHop> landing,
                                                      bool withGeo) {
  if (!sshDestOK(host)) co_return error("请选择线路");
  result<dynamicForward> fwd = co_await startDynamicForward(stop, host);
  if (!fwd) co_return fwd.err();
  auto hop = std::make_shared<const socksHop>(
      socksHop{.Addr = "127.0.0.1:" + std::to_string(fwd->port), .Landing = std::move(landing)});
  result<probeResult> r = co_await probeVia(stop, hop, withGeo);
  co_await fwd->stop();
  co_return r;
}

void bindProfileFn::operator()(splitConfig& c, const std::string& profile,
                               const std::string& exitID) const {
  std::erase_if(c.Bindings, [&](const splitBinding& b) { return b.Profile == profile; });
  if (!exitID.empty()) c.Bindings.push_back({profile, exitID});
  std::sort(c.Bindings.begin(), c.Bindings.end(),
            [](const splitBinding& a, const splitBinding& b) { return a.Profile < b.Profile; });
}

void confirmLanding(splitConfig& c, const splitPlan& p) {
  if (p.Landing.empty()) return;
  for (auto& l : c.Landings) {
    if (l.ID != p.Landing) continue;
    l.Confirmed = p.Probe.IPs;
    l.IPs = p.Probe.IPs;
    if (!p.Probe.geo.place().empty()) {
      l.CC = p.Probe.geo.CC;
      l.City = p.Probe.geo.City;
    }
  }
}

result<std::string> recheckEdit(splitConfig& c, const splitPlan& p,
                                std::vector<std::string>& restart) {
  auto it = std::find_if(c.Exits.begin(), c.Exits.end(),
                         [&](const splitExit& e) { return e.ID == p.Recheck; });
  if (it == c.Exits.end() || it->Host != p.Host || it->Landing != p.Landing) {
    return error(kMovedOn);
  }
  result<std::vector<std::string>> expect = parseExpect(joinedComma(p.Probe.IPs));
  if (!expect) return expect.err();
  it->Expect = *expect;
  if (!p.Probe.geo.place().empty()) {
    it->CC = p.Probe.geo.CC;
    it->City = p.Probe.geo.City;
  }
  const std::string id = it->ID;
  confirmLanding(c, p);
  restart.push_back(id);
  return id;
}

result<std::string> bindingEdit(splitConfig& c, const splitPlan& p,
                                const std::function<bool(int)>& portFree,
                                std::vector<std::string>& restart) {
  const std::string current = p.Profile.empty() ? "" : boundExit(c, p.Profile);
  if (current != p.OldExit) return error(kMovedOn);

  std::string id;
  if (splitExit* e = exitFor(c, p.Host, p.Landing)) {
    // An exit that appeared after the plan must allow what the user saw.
    if (p.Reuse.empty() && !checkExit(p.Probe.IPs, e->Expect)) return error(kMovedOn);
    if (!e->Enabled) {
      e->Enabled = true;
      restart.push_back(e->ID);
    }
    id = e->ID;
  } else {
    if (!p.Reuse.empty()) return error(kMovedOn);
    splitExit draft{
        .Name = uniqueName(p.Name, [&](const std::string& n) { return c.exitNameTaken(n); }),
        .Host = p.Host,
        .Expect = p.Probe.IPs,
        .Landing = p.Landing};
    result<splitExit> made = validateExit(c, std::move(draft));
    if (!made) return made.err();
    result<int> port = pickPort(c, portFree);
    if (!port) return port.err();
    made->ID = newExitID(c);
    made->CC = p.Probe.geo.CC;
    made->City = p.Probe.geo.City;
    made->Port = *port;
    made->Enabled = true;
    id = made->ID;
    c.Exits.push_back(std::move(*made));
    confirmLanding(c, p);
    restart.push_back(id);
  }

  if (!p.Profile.empty() && current != id) {
    bind(c, p.Profile, id);
    for (auto& r : releaseExit(c, current)) restart.push_back(std::move(r));
  }
  return id;
}

result<chromeProfile> findProfile(const std::string& dir) {
  profilesNowResult now = profilesNow();
  for (auto& p : now.profiles) {
    if (p.Dir == dir) return std::move(p);
  }
  return error(now.err.empty() ? "Chrome 里没有这个用户了" : now.err);
}

}  // namespace tolm::split
