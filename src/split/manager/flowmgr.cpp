// The split manager's binding flow: plans, their use, unbinding and renames.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <filesystem>
#include <future>

#include "base/text.h"
#include "platform/platform.h"
#include "split/chrome/extfolders.h"
#include "split/chrome/extwrite.h"
#include "split/config/names.h"
#include "split/exit/detect.h"
#include "split/manager/flow.h"
#include "split/manager/manager.h"
#include "split/net/landinghop.h"

namespace tolm::split {
namespace {

using namespace std::chrono_literals;
using sysClock = std::chrono::system_clock;

constexpr auto kPlanLife = 10min;

boost::asio::awaitable<void> deliver(std::shared_ptr<std::promise<result<probeResult>>> to,
                                     boost::asio::awaitable<result<probeResult>> work) {
  to->set_value(co_await std::move(work));
}

result<probeResult> runProbe(const hostProber& scripted, const boost::asio::any_io_executor& ex,
                             const stopSignal& stop, const std::string& host,
                             std::shared_ptr<const landingHop> landing, bool withGeo) {
  if (scripted) return scripted(stop, host, std::move(landing), withGeo);
  auto done = std::make_shared<std::promise<result<probeResult>>>();
  auto answer = done->get_future();
  boost::asio::co_spawn(ex, deliver(done, probeHost(stop, host, std::move(landing), withGeo)),
                        boost::asio::detached);
  return answer.get();
}

geoInfo lineGeo(const splitLine& l) {
  return {l.CC, l.City};
}

std::string nameOr(const geoInfo& g, const std::string& fallback) {
  const std::string place = g.place();
  return place.empty() ? fallback : place;
}

json exitView(const splitExit& e) {
  return {{"name", e.Name}, {"ips", e.Expect}, {"cc", e.CC}, {"place", e.place()}};
}

// Renames the record with `id` among `records`; names are one name under
// case folding, so a change of case of its own name is allowed.
template <typename T>
status renameIn(std::vector<T>& records, const std::string& id, const std::string& name) {
  T* target = nullptr;
  for (auto& r : records) {
    if (r.ID == id) {
      target = &r;
    } else if (sameName(r.Name, name)) {
      return error("「" + name + "」已经用过了，换一个名称");
    }
  }
  if (target == nullptr) return error("已经不存在了，请刷新");
  target->Name = name;
  return {};
}

}  // namespace

void splitMgr::storePlan(splitPlan& p) {
  p.ID = platform::randomHex(8);
  p.at = sysClock::now();
  std::lock_guard lk(flowMu_);
  std::erase_if(plans_, [&](const auto& kv) { return p.at - kv.second.at > kPlanLife; });
  plans_[p.ID] = p;
}

result<splitPlan> splitMgr::plan(const stopSignal& stop, const std::string& profile,
                                 const std::string& host, const std::string& landingID) {
  if (!profile.empty()) {
    if (auto found = findProfile(profile); !found) return found.err();
  }
  if (!sshDestOK(host)) return error("请选择线路");
  const splitLine line = lines_.lineFor(host);

  splitPlan pl{.Profile = profile, .Host = host, .Landing = landingID};
  std::optional<splitLanding> landing;
  landingLookup hop;
  {
    std::lock_guard lk(mu_);
    if (!profile.empty()) {
      for (const auto& b : cfg_.Bindings) {
        if (b.Profile == profile) pl.OldExit = b.Exit;
      }
    }
    if (const splitLanding* l = cfg_.findLanding(landingID)) landing = *l;
    hop = landingHopFor(cfg_, landingID);
    for (const auto& e : cfg_.Exits) {
      if (e.Host != host || e.Landing != landingID) continue;
      pl.Reuse = e.ID;
      pl.Name = e.Name;
      pl.Probe = probeResult{.IPs = e.Expect, .geo = e.geo(), .at = {}};
    }
  }
  if (!hop.err) return hop.err.err();
  pl.Change = !pl.OldExit.empty() && pl.OldExit != pl.Reuse;

  if (pl.Reuse.empty()) {
    probeResult pr;
    if (auto [cached, fresh] = cachedProbe(host, landingID); cached && fresh) {
      pr = *cached;
    } else {
      const bool withGeo = !landingID.empty() || lineGeo(line).place().empty();
      result<probeResult> r = runProbe(prober_, exec_, stop, host, hop.hop, withGeo);
      if (!r) return r.err();
      pr = *r;
      storeProbe(host, landingID, pr);
    }
    std::vector<std::string> known;
    std::string base;
    if (landing) {
      known = landing->Confirmed;
      pl.FirstUse = known.empty();
      if (pr.geo.place().empty()) pr.geo = landing->geo();
      base = nameOr(lineGeo(line), line.Name) + " → " + landing->Name;
    } else {
      known = line.known;
      if (!lineGeo(line).place().empty()) pr.geo = lineGeo(line);
      base = nameOr(pr.geo, line.Name);
    }
    pl.NewIP = !checkExit(pr.IPs, known);
    pl.Probe = std::move(pr);
    std::lock_guard lk(mu_);
    pl.Name = uniqueName(base, [&](const std::string& n) { return cfg_.exitNameTaken(n); });
  }
  pl.NeedOK = pl.Change || pl.NewIP;
  storePlan(pl);
  return pl;
}

result<splitPlan> splitMgr::planRecheck(const stopSignal& stop, const std::string& exitID) {
  splitExit ex;
  landingLookup hop;
  {
    std::lock_guard lk(mu_);
    const splitExit* e = cfg_.findExit(exitID);
    if (e == nullptr) return error("这个出口已经不存在了");
    ex = *e;
    hop = landingHopFor(cfg_, ex.Landing);
  }
  if (!hop.err) return hop.err.err();
  result<probeResult> r = runProbe(prober_, exec_, stop, ex.Host, hop.hop, true);
  if (!r) return r.err();

  splitPlan pl{.Host = ex.Host,
               .Landing = ex.Landing,
               .Recheck = exitID,
               .Name = ex.Name,
               .Probe = std::move(*r)};
  pl.NewIP = pl.NeedOK = !checkExit(pl.Probe.IPs, ex.Expect);
  if (!pl.NeedOK) {
    if (auto st = setExit(exitID, std::nullopt); !st) return st.err();
    return pl;
  }
  storePlan(pl);
  return pl;
}

json splitMgr::planView(const splitPlan& p) {
  const auto names = profileNames();
  json v = {{"plan", p.ID},
            {"name", p.Name},
            {"ips", p.Probe.IPs},
            {"cc", p.Probe.geo.CC},
            {"place", p.Probe.geo.place()},
            {"confirm", p.NeedOK},
            {"new_ip", p.NewIP},
            {"first_use", p.FirstUse},
            {"change", p.Change},
            {"same", !p.Reuse.empty() && p.Reuse == p.OldExit}};
  std::lock_guard lk(mu_);
  if (!p.Recheck.empty()) {
    json users = json::array();
    for (const auto& b : cfg_.Bindings) {
      if (b.Exit != p.Recheck) continue;
      auto it = names.find(b.Profile);
      users.push_back(it == names.end() || it->second.empty() ? b.Profile : it->second);
    }
    for (const auto& b : cfg_.Browsers) {
      if (b.Exit == p.Recheck) users.push_back(b.Name);
    }
    v["users"] = std::move(users);
  }
  const std::string oldID = p.Recheck.empty() ? p.OldExit : p.Recheck;
  if (const splitExit* e = oldID.empty() ? nullptr : cfg_.findExit(oldID)) v["old"] = exitView(*e);
  return v;
}

useAnswer splitMgr::use(const std::string& planID, bool confirmed) {
  splitPlan pl;
  {
    std::lock_guard lk(flowMu_);
    auto it = plans_.find(planID);
    if (it == plans_.end() || sysClock::now() - it->second.at > kPlanLife) {
      return {"", error("隔得太久了，请重新选择")};
    }
    pl = it->second;
  }
  if (pl.NeedOK && !confirmed) return {"", error("需要先确认 IP")};
  std::optional<chromeProfile> prof;
  if (!pl.Profile.empty()) {
    result<chromeProfile> found = findProfile(pl.Profile);
    if (!found) return {"", found.err()};
    prof = std::move(*found);
  }

  std::lock_guard lk(mu_);
  std::vector<std::string> restart;
  std::string id;
  status st = mutate([&](splitConfig& c) -> status {
    restart.clear();
    result<std::string> r = pl.Recheck.empty() ? bindingEdit(c, pl, platform::portFree, restart)
                                               : recheckEdit(c, pl, restart);
    if (!r) return r.err();
    id = *r;
    return {};
  });
  if (!st) return {"", st};
  {
    std::lock_guard flk(flowMu_);
    plans_.erase(planID);
  }
  restartExits(restart);
  if (prof) {
    seen_.markChanged(prof->Dir);
    if (auto w = writeExtension(*prof, extConfigFor(cfg_, *prof)); !w) {
      return {id, error("已保存，但生成扩展失败：" + w.err().message)};
    }
  }
  return {id, {}};
}

status splitMgr::unbind(const std::string& profile) {
  if (!isProfileDir(profile)) return error("参数无效");
  // A profile deleted in Chrome can still be unbound.
  chromeProfile prof{.Dir = profile};
  if (auto found = findProfile(profile)) prof = std::move(*found);

  std::lock_guard lk(mu_);
  std::vector<std::string> restart;
  status st = mutate([&](splitConfig& c) -> status {
    restart.clear();
    auto it = std::find_if(c.Bindings.begin(), c.Bindings.end(),
                           [&](const splitBinding& b) { return b.Profile == profile; });
    if (it == c.Bindings.end()) return {};
    const std::string old = it->Exit;
    bind(c, profile, "");
    restart = releaseExit(c, old);
    return {};
  });
  if (!st) return st;
  seen_.forget(profile);
  restartExits(restart);
  const std::filesystem::path root = platform::extRoot();
  std::error_code ec;
  if (std::filesystem::exists(root / platform::fromUtf8(extFolderFor(root, extOwners(root), prof)),
                              ec)) {
    if (auto w = writeExtension(prof, extConfigFor(cfg_, prof)); !w) {
      return error("已保存，但更新扩展失败：" + w.err().message);
    }
  }
  return {};
}

status splitMgr::renameProfile(const std::string& dir, const std::string& name) {
  result<chromeProfile> prof = findProfile(dir);
  if (!prof) return prof.err();
  std::string n(trimSpace(name));
  if (n == prof->Name) {
    n.clear();  // the name Chrome shows needs no entry of its own
  } else if (!n.empty()) {
    result<std::string> clean = cleanName(n, kNameMax);
    if (!clean) return clean.err();
    n = std::move(*clean);
  }
  std::lock_guard lk(mu_);
  status st = mutate([&](splitConfig& c) -> status {
    if (n.empty()) {
      c.Names.erase(dir);
    } else {
      c.Names[dir] = n;
    }
    return {};
  });
  if (st) syncExtensions(cfg_);
  return st;
}

status splitMgr::rename(const std::string& kind, const std::string& id, const std::string& name) {
  if (kind == "profile") return renameProfile(id, name);
  result<std::string> n = cleanName(name, kNameMax);
  if (!n) return n.err();
  std::lock_guard lk(mu_);
  status st = mutate([&](splitConfig& c) -> status {
    if (kind == "exit") return renameIn(c.Exits, id, *n);
    if (kind == "browser") return renameIn(c.Browsers, id, *n);
    if (kind == "landing") return renameIn(c.Landings, id, *n);
    return error("已经不存在了，请刷新");
  });
  if (st && kind == "exit") {
    if (auto it = exits_.find(id); it != exits_.end()) it->second->rename(*n);
    syncExtensions(cfg_);
  }
  return st;
}

}  // namespace tolm::split
