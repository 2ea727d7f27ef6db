// exitStatus: the status of one exit. The runner fills it, the gate serves it
// to the routing extension, the split manager and the pages show it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace tolm::split {

struct exitStatus {
  std::string App = "tolmvps";  // tells the extension that the port is ours
  std::string ExitID;
  std::string Name;
  std::string Host;     // the SSH destination
  std::string Landing;  // the landing's name; empty without one
  int Port = 0;         // the gate port
  bool Enabled = false;
  std::string State;  // "starting", "ok", "retry", "mismatch", "error", "off"; empty at first
  bool OK = false;    // State == "ok"
  std::string Msg;    // the message of the state; empty with "ok"
  std::vector<std::string> IPs;  // as last detected; only meaningful while OK
  std::vector<std::string> Expect;
  std::int64_t Since = 0;    // Unix seconds of the last change of State
  std::int64_t Checked = 0;  // Unix seconds of the last successful detection
};

// Every key, in the record's order; an empty list is null, and so is ips
// whenever OK is false.
json toJson(const exitStatus& s);
// toJson as compact text without a line end.
std::string exitStatusText(const exitStatus& s);

}  // namespace tolm::split
