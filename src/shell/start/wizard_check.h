// What the setup wizard submits, and the check that turns it into a new
// configuration. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "shell/start/config.h"

namespace tolm::shell {

struct wizardInput {
  std::string Mode;          // mode
  std::string SSHHost;       // ssh_host
  long long RemotePort = 0;  // remote_port
  std::string URL;           // url
  std::string Theme;         // theme
};

// Decodes the page's JSON text. Missing or null keys stay empty (or 0);
// anything but an object, a key of the wrong type or a port that is not a
// whole number fails.
result<wizardInput> decodeWizardInput(std::string_view text);

// The example shown when a panel address cannot be read.
inline constexpr std::string_view examplePanelURL = "https://192.0.2.10:8443";

// The configuration the wizard's fields make of `current`, or the message
// that tells the user what to fix.
result<config> validateWizard(const wizardInput& in, const config& current);

}  // namespace tolm::shell
