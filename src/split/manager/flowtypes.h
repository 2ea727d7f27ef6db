// The records of the binding flow that the split manager files: IP probes of
// servers and binding plans waiting for the user. In memory only.
#pragma once

#include <chrono>
#include <string>

#include "split/exit/probe.h"

namespace tolm::split {

// A binding (or recheck) plan.
struct splitPlan {
  std::string ID;
  std::string Profile;  // empty for a separate browser
  std::string Host;
  std::string Landing;
  std::string Recheck;  // the rechecked exit's ID
  std::string Reuse;    // an existing exit with the same host and landing
  std::string OldExit;  // the profile's exit when the plan was made
  std::string Name;
  probeResult Probe;
  bool NeedOK = false;
  bool NewIP = false;
  bool FirstUse = false;
  bool Change = false;
  std::chrono::system_clock::time_point at;
};

}  // namespace tolm::split
