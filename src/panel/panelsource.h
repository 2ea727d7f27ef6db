// What the split manager asks of the panel: its server list, its site name and
// the hand-over of a server the desktop added. panelAPI implements it; the
// split routing sees only this header, so it never links the panel client.
//
// Thread safety: an implementation may be called from any thread.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/stop.h"

namespace tolm::panel {

struct panelHost {
  std::string ipv4;
  std::string ipv6;
  std::string country;
  std::string city;
  bool operator==(const panelHost&) const = default;
};

// One server as the panel lists it.
struct panelServer {
  std::string Name;      // "name"
  std::string Region;    // "region"
  std::string SSHAlias;  // "ssh_alias"; may be empty
  bool Online = false;   // "online"
  std::string IP;        // "ip"
  panelHost Host;        // "host"
  // Never read from or written to JSON.
  bool OnlineUnknown = false;
  std::string Reason;
  bool operator==(const panelServer&) const = default;
};

class panelSource {
 public:
  virtual ~panelSource() = default;
  virtual status importSSH(const stopSignal& stop, const std::string& alias,
                           const std::string& name, bool record) = 0;
  virtual result<std::vector<panelServer>> servers(const stopSignal& stop) = 0;
  // Empty when unknown.
  virtual std::string siteName(const stopSignal& stop) = 0;
};

}  // namespace tolm::panel
