// The split state that the page polls every two seconds: only memory, the
// Chrome profile list and the extension check (which has its own cache).
#include "platform/platform.h"
#include "split/chrome/extstate.h"
#include "split/exit/hint.h"
#include "split/manager/manager.h"

namespace tolm::split {
namespace {

using namespace std::chrono_literals;

json listOrNull(const std::vector<std::string>& v) {
  return v.empty() ? json(nullptr) : json(v);
}

std::string nameOr(const std::map<std::string, std::string>& names, const std::string& dir,
                   const std::string& fallback) {
  auto it = names.find(dir);
  return it == names.end() || it->second.empty() ? fallback : it->second;
}

std::string boundExit(const splitConfig& c, const std::string& dir) {
  for (const auto& b : c.Bindings) {
    if (b.Profile == dir) return b.Exit;
  }
  return "";
}

std::string addrText(const splitLanding& l) {
  const std::string port = std::to_string(l.Port);
  if (l.Addr.find(':') != std::string::npos) return "[" + l.Addr + "]:" + port;
  return l.Addr + ":" + port;
}

std::string errText(const result<std::filesystem::path>& r) {
  return r ? "" : r.err().message;
}

json exitObject(const splitConfig& c, const splitExit& e, const exitStatus& st,
                const std::map<std::string, std::string>& names) {
  json users = json::array();
  for (const auto& b : c.Bindings) {
    if (b.Exit == e.ID) users.push_back(nameOr(names, b.Profile, b.Profile));
  }
  for (const auto& b : c.Browsers) {
    if (b.Exit == e.ID) users.push_back(b.Name);
  }
  const splitLanding* l = e.Landing.empty() ? nullptr : c.findLanding(e.Landing);
  return json{{"id", e.ID},
              {"name", e.Name},
              {"host", e.Host},
              {"port", e.Port},
              {"enabled", e.Enabled},
              {"state", st.State},
              {"msg", st.Msg},
              {"hint", exitHint(st)},
              {"ips", listOrNull(st.IPs)},
              {"expect", json(e.Expect)},
              {"cc", e.CC},
              {"place", e.place()},
              {"landing", e.Landing},
              {"landing_name", l != nullptr ? l->Name : ""},
              {"users", users}};
}

json landingObject(const splitConfig& c, const splitLanding& l,
                   const std::map<std::string, std::string>& names) {
  return json{{"id", l.ID},           {"name", l.Name},
              {"addr", addrText(l)},  {"cc", l.CC},
              {"place", l.place()},   {"ips", listOrNull(l.IPs)},
              {"checked", l.Checked}, {"used", json(c.landingUsers(l.ID, names))}};
}

// The other folders of ours running in the profile `dir`, each with the
// profile it belongs to when that is another one.
json othersOf(const splitConfig& c, const std::string& dir, const std::string& exitID,
              const extCheck& check, const extOwnerMap& owners,
              const std::map<std::string, std::string>& names) {
  json out = json::array();
  bool boundOwner = false;
  for (const auto& folder : check.Others) {
    std::string name;
    std::string exit;
    auto it = owners.find(folder);
    if (it != owners.end() && it->second.Profile != dir) {
      const extConfig& oc = it->second;
      name = nameOr(names, oc.Profile, oc.ProfileName.empty() ? oc.Profile : oc.ProfileName);
      exit = boundExit(c, oc.Profile);
      boundOwner = boundOwner || !exit.empty();
    }
    out.push_back(json{{"folder", folder}, {"name", name}, {"exit", exit}});
  }
  if (exitID.empty() && !boundOwner) return json::array();
  return out;
}

}  // namespace

json splitMgr::snapshot() {
  const auto prof = profilesNow();
  const auto names = namesOf(prof.profiles);
  auto [lines, linesSrc] = lines_.current();
  const extTime now = extClock::now();
  const auto root = platform::extRoot();
  const auto checks =
      extChecks(ext_, seen_, platform::chromeUserDataDir(), root, prof.profiles, now);

  std::lock_guard lk(mu_);
  json out = json::object();
  std::map<std::string, std::string> states;
  json exits = json::array();
  for (const auto& e : cfg_.Exits) {
    exitStatus st;
    st.State = "off";
    if (auto it = exits_.find(e.ID); it != exits_.end()) st = it->second->status();
    states[e.ID] = st.State;
    exits.push_back(exitObject(cfg_, e, st, names));
  }
  json landings = json::array();
  for (const auto& l : cfg_.Landings) landings.push_back(landingObject(cfg_, l, names));

  json profiles = json::array();
  for (const auto& p : prof.profiles) {
    const std::string exitID = boundExit(cfg_, p.Dir);
    std::string exitState;
    if (!exitID.empty()) {
      auto it = states.find(exitID);
      exitState = it == states.end() ? "off" : it->second;
    }
    extCheck check;
    if (auto it = checks.checks.find(p.Dir); it != checks.checks.end()) check = it->second;
    std::string folder;
    if (auto it = checks.folders.find(p.Dir); it != checks.folders.end()) folder = it->second;
    const auto hello = seen_.seen(p.Dir);
    const std::optional<extTime> helloAt = hello ? std::optional<extTime>(hello->at) : std::nullopt;
    const bool fromBound = hello && !exitID.empty() && hello->exit == exitID;
    profiles.push_back(json{
        {"dir", p.Dir},
        {"name", nameOr(names, p.Dir, p.Dir)},
        {"chrome_name", p.Name},
        {"account", p.Account},
        {"email", p.Email},
        {"exit", exitID},
        {"state", cardState(exitState, check.State, helloAt, fromBound, seen_.changed(p.Dir), now)},
        {"ext", check.State},
        {"ext_others", othersOf(cfg_, p.Dir, exitID, check, checks.owners, names)},
        {"ext_alive", hello && now - hello->at < 90s},
        {"ext_folder", folder},
        {"ext_dir", (root / folder).string()}});
  }

  json browsers = json::array();
  for (const auto& b : cfg_.Browsers) {
    browsers.push_back(
        json{{"id", b.ID}, {"name", b.Name}, {"exit", b.Exit}, {"running", brs_.running(b.ID)}});
  }

  out["exits"] = std::move(exits);
  out["landings"] = std::move(landings);
  out["profiles"] = std::move(profiles);
  out["profiles_err"] = prof.err;
  out["order"] = listOrNull(cfg_.Order);
  out["browsers"] = std::move(browsers);
  json lineList = json::array();
  for (const auto& l : lines) lineList.push_back(toJson(l));
  out["lines"] = std::move(lineList);
  out["lines_src"] = linesSrc;
  out["site"] = lines_.siteName();
  out["autostart"] = autostart_ ? autostart_() : false;
  out["cfg_err"] = cfgErr_;
  out["chrome_err"] = errText(platform::findChrome());
  out["ssh_err"] = errText(platform::findSSH());
  out["now"] = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return out;
}

}  // namespace tolm::split
