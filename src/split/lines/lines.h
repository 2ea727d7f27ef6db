// Lines: the servers the user can pick as an exit. They come from the panel's
// server list when the panel answers, else from the SSH client configuration,
// and in both cases are merged with the servers the desktop added itself.
//
// The builders are plain functions on values. lineBook keeps the current list
// for the split manager; its lock (linesMu) is taken after the manager's
// other locks and is never held across the panel call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/stop.h"
#include "onboarding/servers.h"
#include "panel/panelsource.h"
#include "ssh/config.h"

namespace tolm::split {

struct splitLine {
  std::string Host;    // the SSH destination; empty when this computer cannot log in to it
  std::string Name;    // shown
  std::string CC;      // country code, or empty
  std::string City;    // or empty
  std::string Place;   // place name shown
  std::string Online;  // "yes", "no", or empty when unknown
  std::string IP;      // the address shown
  std::string Reason;  // why the line cannot be used; only with an empty Host
  // The server's known public addresses in canonical text. Never sent to pages.
  std::vector<std::string> known;

  bool operator==(const splitLine&) const = default;
};

// The page's object: cc, city and reason are left out when empty; known never
// appears.
json toJson(const splitLine& l);

// True when the split routing may hand `host` to the system ssh as its
// destination: a letter, digit or underscore, then up to 127 of those, dots,
// at signs, colons or hyphens.
bool sshDestOK(std::string_view host);

// How long a freshly added server counts as online although the panel says not.
inline constexpr std::int64_t kAddedOnlineSeconds = 120;
// How long stored panel lines stand in for a panel that does not answer.
inline constexpr auto kPanelLinesKeep = std::chrono::minutes(10);

// One line per panel server, in the panel's order, with the SSH destination
// found among `hosts`.
std::vector<splitLine> linesFromPanel(const std::vector<panel::panelServer>& servers,
                                      const std::vector<ssh::sshHost>& hosts);

// One line per host whose alias is a usable SSH destination, in order.
std::vector<splitLine> linesFromSSH(const std::vector<ssh::sshHost>& hosts);

// `lines` merged with the added-server records whose alias still has its host
// block in `hosts`. `nowUnix` is the current time in Unix seconds.
std::vector<splitLine> withAdded(std::vector<splitLine> lines,
                                 const std::vector<onboarding::addedServer>& records,
                                 const std::vector<ssh::sshHost>& hosts,
                                 std::int64_t nowUnix);

// Where a refresh reads from. The defaults are the real ones: allSSHHosts, the
// records file of defaultAddPaths and the system clock.
struct lineInputs {
  std::function<std::vector<ssh::sshHost>()> hosts;
  std::function<std::vector<onboarding::addedServer>()> added;
  std::function<std::chrono::system_clock::time_point()> now;

  static lineInputs system();
};

// The split manager's cached lines. All members may be called from any
// thread; refresh calls run one at a time, and readers never wait for the
// panel.
class lineBook {
 public:
  explicit lineBook(lineInputs in = lineInputs::system());

  // Rebuilds and stores the lines. `panel` may be null (the panel then counts
  // as failed). A failed panel keeps stored panel lines younger than
  // kPanelLinesKeep (merged with the added servers again), else falls back to
  // the SSH hosts. Reports nothing: a failure only shows in the source.
  void refresh(const stopSignal& stop, panel::panelSource* panel);

  // A copy of the lines and their source: "panel", "ssh", or empty before the
  // first refresh.
  std::pair<std::vector<splitLine>, std::string> current() const;
  // The panel's site name; empty until the panel gave one.
  std::string siteName() const;
  // The first line whose Host is `host`, else a line with only Host and Name
  // set to it.
  splitLine lineFor(std::string_view host) const;

 private:
  lineInputs in_;
  std::mutex linesOp_;
  mutable std::mutex linesMu_;
  std::vector<splitLine> lines_;
  std::string linesSrc_;
  std::chrono::system_clock::time_point linesAt_{};
  std::string site_;
};

}  // namespace tolm::split
