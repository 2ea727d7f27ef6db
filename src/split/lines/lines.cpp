/*
 * Builds the list of servers a user can pick as lines, from the panel's servers or else from the
 * ssh hosts, and merges in the records of added servers. lineBook::refresh() collects these
 * inputs, lets withAdded() do the merge and stores the result with its source and time. Readers
 * get copies under linesMu_, so a refresh that waits for the panel does not hold them up.
 */
#include "split/lines/lines.h"

#include <algorithm>
#include <optional>

#include "base/text.h"
#include "onboarding/addpaths.h"
#include "split/config/addr.h"
#include "split/config/geo.h"
#include "ssh/device.h"

namespace tolm::split {
namespace {

// Compares the leading `bits` bits of the address. `prefix` has to cover them, as bits beyond its
// last byte are not looked at.
bool inRange(const ipAddr& a, std::initializer_list<std::uint8_t> prefix, int bits) {
  int i = 0;
  for (std::uint8_t p : prefix) {
    const int take = std::min(8, bits - i * 8);
    if (take <= 0) break;
    // For {172, 16} and 12 bits the second byte has 4 bits left and the mask 0xF0, so 172.16 to
    // 172.31 match.
    const std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (8 - take));
    if ((a.bytes[i] & mask) != (p & mask)) return false;
    ++i;
  }
  return true;
}

// A public address of a server: global unicast and not in private space.
bool publicAddress(const ipAddr& a) {
  if (a.v4) {
    if (a.bytes[0] == 0 && a.bytes[1] == 0 && a.bytes[2] == 0 && a.bytes[3] == 0) return false;
    if (a.bytes[0] == 255 && a.bytes[1] == 255 && a.bytes[2] == 255 && a.bytes[3] == 255) {
      return false;
    }
    return !inRange(a, {127}, 8) && !inRange(a, {169, 254}, 16) && !inRange(a, {224}, 4) &&
           !inRange(a, {10}, 8) && !inRange(a, {172, 16}, 12) && !inRange(a, {192, 168}, 16);
  }
  const bool unspecified =
      std::all_of(a.bytes.begin(), a.bytes.end(), [](auto b) { return b == 0; });
  const bool loopback =
      std::all_of(a.bytes.begin(), a.bytes.end() - 1, [](auto b) { return b == 0; }) &&
      a.bytes[15] == 1;
  // Seven bits of 0xFC cover both 0xFC and 0xFD, the unique local addresses.
  return !unspecified && !loopback && !inRange(a, {0xFF}, 8) && !inRange(a, {0xFE, 0x80}, 10) &&
         !inRange(a, {0xFC}, 7);
}

// Keeps the order of arrival, which matters because panelLine() may take the first entry as the
// line's IP.
void addKnown(std::vector<std::string>& known, const std::string& ip) {
  if (std::find(known.begin(), known.end(), ip) == known.end()) known.push_back(ip);
}

// The canonical text of `text` when it is an IP literal, else empty.
std::string literalIP(std::string_view text) {
  // A host name gives the empty string too; nothing is resolved.
  auto a = parseIP(trimSpace(text));
  return a ? ipText(*a) : std::string();
}

void setGeo(splitLine& l, const geoInfo& g) {
  l.CC = g.CC;
  l.City = g.City;
  l.Place = g.place();
}

splitLine panelLine(const panel::panelServer& s, const std::vector<ssh::sshHost>& hosts) {
  splitLine l;
  l.Name = s.Name;
  l.IP = s.IP;
  // When the panel does not know, Online keeps its default instead of claiming "no".
  if (!s.OnlineUnknown) l.Online = s.Online ? "yes" : "no";

  for (const std::string* text : {&s.IP, &s.Host.ipv4, &s.Host.ipv6}) {
    if (auto a = parseIP(trimSpace(*text)); a && publicAddress(*a)) addKnown(l.known, ipText(*a));
  }
  if (l.IP.empty() && !l.known.empty()) l.IP = l.known.front();

  // The region set on the server wins over the country that its host reports.
  const std::string& country = s.Region.empty() ? s.Host.country : s.Region;
  geoInfo g = cleanGeo(country, s.Host.city);
  // A city of the host's own country says nothing about another region.
  if (!s.Region.empty() && !s.Host.country.empty() &&
      lowerAscii(s.Region) != lowerAscii(s.Host.country)) {
    g.City.clear();
  }
  setGeo(l, g);

  // The ssh name is sought in three steps: the alias among the hosts, then the first host whose
  // address is known for this server, and last the bare alias.
  if (!s.SSHAlias.empty()) {
    for (const auto& h : hosts) {
      if (h.Alias == s.SSHAlias) {
        l.Host = h.Alias;
        break;
      }
    }
  }
  if (l.Host.empty() && !l.known.empty()) {
    for (const auto& h : hosts) {
      if (ipAllowed(trimSpace(h.Hostname), l.known)) {
        l.Host = h.Alias;
        break;
      }
    }
  }
  // An alias that no listed host has is still used if it has the form of a destination.
  if (l.Host.empty() && sshDestOK(s.SSHAlias)) l.Host = s.SSHAlias;
  // A reason is given just for lines that cannot be reached by ssh, that is, those still without a
  // Host.
  if (l.Host.empty()) l.Reason = s.Reason.empty() ? "这台电脑还不能用 SSH 登录它" : s.Reason;
  return l;
}

}  // namespace

json toJson(const splitLine& l) {
  json j = json::object();
  // The country, city and reason are left out when empty; the other keys are present in every
  // object.
  j["host"] = l.Host;
  j["name"] = l.Name;
  if (!l.CC.empty()) j["cc"] = l.CC;
  if (!l.City.empty()) j["city"] = l.City;
  j["place"] = l.Place;
  j["online"] = l.Online;
  j["ip"] = l.IP;
  if (!l.Reason.empty()) j["reason"] = l.Reason;
  return j;
}

bool sshDestOK(std::string_view host) {
  // "^[A-Za-z0-9_][A-Za-z0-9_.@:\-]{0,127}$"
  auto word = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  // A leading "-" is refused because ssh would read such a destination as an option.
  if (host.empty() || host.size() > 128 || !word(host.front())) return false;
  return std::all_of(host.begin(), host.end(), [&](char c) {
    return word(c) || c == '.' || c == '@' || c == ':' || c == '-';
  });
}

std::vector<splitLine> linesFromPanel(const std::vector<panel::panelServer>& servers,
                                      const std::vector<ssh::sshHost>& hosts) {
  std::vector<splitLine> out;
  out.reserve(servers.size());
  // One line per server, also when no ssh name was found; its Reason then says why.
  for (const auto& s : servers) out.push_back(panelLine(s, hosts));
  return out;
}

std::vector<splitLine> linesFromSSH(const std::vector<ssh::sshHost>& hosts) {
  std::vector<splitLine> out;
  for (const auto& h : hosts) {
    // Host patterns such as "*" fail this test and are no servers to connect to.
    if (!sshDestOK(h.Alias)) continue;
    splitLine l;
    l.Host = h.Alias;
    l.Name = h.Alias;
    if (std::string ip = literalIP(h.Hostname); !ip.empty()) {
      l.IP = ip;
      l.known = {ip};
    }
    out.push_back(std::move(l));
  }
  return out;
}

std::vector<splitLine> withAdded(std::vector<splitLine> lines,
                                 const std::vector<onboarding::addedServer>& records,
                                 const std::vector<ssh::sshHost>& hosts,
                                 std::int64_t nowUnix) {
  for (const auto& r : records) {
    if (!sshDestOK(r.Alias)) continue;
    // A record whose alias has no ssh host block is skipped, so it neither adds a line nor changes
    // one.
    const bool hasBlock =
        std::any_of(hosts.begin(), hosts.end(), [&](const auto& h) { return h.Alias == r.Alias; });
    if (!hasBlock) continue;

    std::vector<std::string> addrs = r.IPs;
    if (std::string ip = literalIP(r.Host); !ip.empty()) addrs.push_back(ip);

    auto it = std::find_if(lines.begin(), lines.end(),
                           [&](const splitLine& l) { return l.Host == r.Alias; });
    if (it == lines.end()) {
      splitLine fresh;
      fresh.Host = r.Alias;
      fresh.Name = r.Name;
      fresh.IP = r.Host;
      lines.push_back(std::move(fresh));
      // push_back may move the vector's storage, so the iterator is taken afresh.
      it = lines.end() - 1;
    }
    splitLine& l = *it;
    // A name equal to the alias is the stand-by that linesFromSSH() sets; any other name is kept.
    if (l.Name == l.Host) l.Name = r.Name;

    const geoInfo g = cleanGeo(r.CC, r.City);
    // The record's place fills an empty one, or adds a city when the country is the same. It does
    // not replace a city already there.
    if (l.Place.empty() || (l.City.empty() && !g.City.empty() && l.CC == g.CC)) setGeo(l, g);
    // For a freshly added server the record outweighs a "no"; an unknown state is left as it is.
    if (l.Online == "no" && nowUnix - r.Added < kAddedOnlineSeconds) l.Online = "yes";
    for (const auto& a : addrs) addKnown(l.known, a);
  }
  return lines;
}

lineInputs lineInputs::system() {
  // These are functions rather than values, so that each refresh() reads the hosts, records and
  // clock anew.
  return {
      .hosts = [] { return ssh::allSSHHosts(); },
      .added = [] { return onboarding::loadAdded(onboarding::defaultAddPaths().Records); },
      .now = [] { return std::chrono::system_clock::now(); },
  };
}

lineBook::lineBook(lineInputs in) : in_(std::move(in)) {}

void lineBook::refresh(const stopSignal& stop, panel::panelSource* panel) {
  // Held for the whole refresh, so two of them cannot store their results in the wrong order.
  std::lock_guard op(linesOp_);

  // Stays unset when there is no panel or it fails. A panel without servers gives an empty list
  // instead, which does replace the lines.
  std::optional<std::vector<splitLine>> fromPanel;
  std::string site;
  const std::vector<ssh::sshHost> hosts = in_.hosts();
  if (panel != nullptr) {
    if (auto servers = panel->servers(stop)) {
      fromPanel = linesFromPanel(*servers, hosts);
      site = panel->siteName(stop);
    }
  }
  const std::vector<onboarding::addedServer> added = in_.added();
  const auto now = in_.now();
  const std::int64_t nowUnix =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();

  // Taken after the slow inputs are in, just for the merge and the store.
  std::lock_guard lk(linesMu_);
  // An empty name does not erase the one learned earlier.
  if (!site.empty()) site_ = site;
  if (!fromPanel) {
    // When the panel fails, its last lines are kept for kPanelLinesKeep. This path returns without
    // moving linesAt_, so the time counts from the panel's last answer and repeated failures do
    // not extend it.
    if (linesSrc_ == "panel" && now - linesAt_ < kPanelLinesKeep) {
      // Merging into lines already merged is harmless: they are found by Host, and addKnown()
      // drops repeated addresses.
      lines_ = withAdded(std::move(lines_), added, hosts, nowUnix);
      return;
    }
    lines_ = withAdded(linesFromSSH(hosts), added, hosts, nowUnix);
    linesSrc_ = "ssh";
  } else {
    lines_ = withAdded(std::move(*fromPanel), added, hosts, nowUnix);
    linesSrc_ = "panel";
  }
  linesAt_ = now;
}

std::pair<std::vector<splitLine>, std::string> lineBook::current() const {
  std::lock_guard lk(linesMu_);
  return {lines_, linesSrc_};
}

std::string lineBook::siteName() const {
  std::lock_guard lk(linesMu_);
  return site_;
}

splitLine lineBook::lineFor(std::string_view host) const {
  {
    std::lock_guard lk(linesMu_);
    for (const auto& l : lines_) {
      if (l.Host == host) return l;
    }
  }
  // An unknown host gives a bare line named after itself rather than an error, so callers have
  // something to show.
  splitLine l;
  l.Host = std::string(host);
  l.Name = std::string(host);
  return l;
}

}  // namespace tolm::split
