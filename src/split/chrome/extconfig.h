// extConfig: the routing extension's config.json, which tells the extension
// of one Chrome profile which gate port to use.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "split/chrome/profiles.h"
#include "split/config/records.h"

namespace tolm::split {

struct extConfig {
  int V = 1;
  std::string Mode;         // "proxy" while bound to an existing exit, else "off"
  std::string Profile;      // the profile's Dir
  std::string ProfileName;  // the user's name for the profile, else Chrome's
  std::string ExitID;
  std::string ExitName;
  int Port = 0;       // the exit's gate port
  std::string IPURL;  // the dual-stack what-is-my-IP address the popup measures with

  bool operator==(const extConfig&) const = default;
};

// The file's bytes: keys in the order above, empty exit_id, exit_name and
// ip_url and a port of 0 left out, two-space indent, no line end after the closing brace.
std::string extConfigText(const extConfig& c);

// Reads a config.json; unknown keys are ignored. Errors: not JSON, not an
// object, or a member of the wrong type.
result<extConfig> parseExtConfig(std::string_view text);

// The configuration the profile's extension should have now: mode "proxy"
// with the exit's ID, name and port when the profile is bound to an exit that
// exists, else "off". Chrome's Name of the profile is the profile_name when
// the user has not named it (Names of the configuration).
extConfig extConfigFor(const splitConfig& c, const chromeProfile& p);

}  // namespace tolm::split
