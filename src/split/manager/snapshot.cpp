// The split state that the page polls every two seconds: only memory and
// caches that look at each file with one stat (the Chrome profile list, the
// extension check, the look-ups of ssh and Chrome).
#include "platform/platform.h"
#include "split/chrome/extstate.h"
#include "split/exit/hint.h"
#include "split/manager/manager.h"

namespace tolm::split {
namespace {

using namespace std::chrono_literals;

// Builds a JSON object member by member. An ordered object copies every
// member it holds whenever it grows, so room for all of them is made first.
class objectOf {
 public:
  explicit objectOf(std::size_t members) { obj_.get_ref<json::object_t&>().reserve(members); }
  objectOf& add(const char* key, json value) {
    obj_.get_ref<json::object_t&>().emplace(key, std::move(value));
    return *this;
  }
  json take() { return std::move(obj_); }

 private:
  json obj_ = json::object();
};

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
  return objectOf(15)
      .add("id", e.ID)
      .add("name", e.Name)
      .add("host", e.Host)
      .add("port", e.Port)
      .add("enabled", e.Enabled)
      .add("state", st.State)
      .add("msg", st.Msg)
      .add("hint", exitHint(st))
      .add("ips", listOrNull(st.IPs))
      .add("expect", json(e.Expect))
      .add("cc", e.CC)
      .add("place", e.place())
      .add("landing", e.Landing)
      .add("landing_name", l != nullptr ? l->Name : "")
      .add("users", std::move(users))
      .take();
}

json landingObject(const splitConfig& c, const splitLanding& l,
                   const std::map<std::string, std::string>& names) {
  return objectOf(8)
      .add("id", l.ID)
      .add("name", l.Name)
      .add("addr", addrText(l))
      .add("cc", l.CC)
      .add("place", l.place())
      .add("ips", listOrNull(l.IPs))
      .add("checked", l.Checked)
      .add("used", json(c.landingUsers(l.ID, names)))
      .take();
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
    out.push_back(objectOf(3)
                      .add("folder", folder)
                      .add("name", std::move(name))
                      .add("exit", std::move(exit))
                      .take());
  }
  if (exitID.empty() && !boundOwner) return json::array();
  return out;
}

}  // namespace

json splitMgr::snapshot() {
  const auto prof = profiles_.profiles();
  const auto names = namesOf(prof.profiles);
  auto [lines, linesSrc] = lines_.current();
  const extTime now = extClock::now();
  const auto root = platform::extRoot();
  const auto checks =
      extChecks(ext_, seen_, platform::chromeUserDataDir(), root, prof.profiles, now);

  std::lock_guard lk(mu_);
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
    profiles.push_back(
        objectOf(12)
            .add("dir", p.Dir)
            .add("name", nameOr(names, p.Dir, p.Dir))
            .add("chrome_name", p.Name)
            .add("account", p.Account)
            .add("email", p.Email)
            .add("exit", exitID)
            .add("state",
                 cardState(exitState, check.State, helloAt, fromBound, seen_.changed(p.Dir), now))
            .add("ext", check.State)
            .add("ext_others", othersOf(cfg_, p.Dir, exitID, check, *checks.owners, names))
            .add("ext_alive", hello && now - hello->at < 90s)
            .add("ext_folder", folder)
            .add("ext_dir", platform::utf8(root / platform::fromUtf8(folder)))
            .take());
  }

  json browsers = json::array();
  for (const auto& b : cfg_.Browsers) {
    browsers.push_back(objectOf(4)
                           .add("id", b.ID)
                           .add("name", b.Name)
                           .add("exit", b.Exit)
                           .add("running", brs_.running(b.ID))
                           .take());
  }

  json lineList = json::array();
  for (const auto& l : lines) lineList.push_back(toJson(l));
  const programsFound found = programs_.now();
  return objectOf(15)
      .add("exits", std::move(exits))
      .add("landings", std::move(landings))
      .add("profiles", std::move(profiles))
      .add("profiles_err", prof.err)
      .add("order", listOrNull(cfg_.Order))
      .add("browsers", std::move(browsers))
      .add("lines", std::move(lineList))
      .add("lines_src", linesSrc)
      .add("site", lines_.siteName())
      .add("autostart", autostart_ ? autostart_() : false)
      .add("cfg_err", cfgErr_)
      .add("chrome_err", errText(found.chrome))
      .add("ssh_err", errText(found.ssh))
      .add("now", std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count())
      .take();
}

}  // namespace tolm::split
