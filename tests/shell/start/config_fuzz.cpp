// Feeds outside input to the configuration's readers: the bytes of
// desktop.json, a command line, and the wizard's submitted text. The first
// byte picks which; the rest is the input. Whatever comes in, the result must
// be a configuration the rest of the program can rely on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.h"
#include "shell/start/config.h"
#include "shell/start/wizard_check.h"

namespace {

using namespace tolm::shell;

void require(bool ok) {
  if (!ok) std::abort();
}

void checkConfig(const config& c) {
  require(!c.SSHHost.empty());
  require(c.RemotePort > 0 && c.LocalPort > 0 && c.LocalPanelPort > 0);
  require(c.Mode == "server" || c.Mode == "standalone");
  require(c.Theme == "dark" || c.Theme == "light" || c.Theme == "system");
  // Schemes are case-insensitive, so "HTTPS://" is kept as it is.
  const std::string scheme = tolm::lowerAscii(c.URL.substr(0, 8));
  require(c.URL.empty() || scheme.starts_with("http://") || scheme.starts_with("https://"));
}

void checkLoaded(const loadedConfig& l) {
  if (l.exitCode) {
    require(*l.exitCode == 0 || *l.exitCode == 2);
    require(!l.usage.empty());
    return;
  }
  checkConfig(l.cfg);
}

std::string noEnv(const char*) {
  return {};
}

// Arguments are separated by NUL bytes.
std::vector<std::string> splitArgs(const std::string& s) {
  std::vector<std::string> args(1);
  for (char ch : s) {
    if (ch == '\0') {
      args.emplace_back();
    } else {
      args.back().push_back(ch);
    }
  }
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      checkLoaded(resolveConfig(rest, {}, noEnv));
      break;
    case 1: {
      checkLoaded(resolveConfig(std::nullopt, splitArgs(rest), noEnv));
      break;
    }
    case 2: {
      auto in = decodeWizardInput(rest);
      if (!in.ok()) break;
      auto out = validateWizard(*in, config{});
      if (out.ok()) {
        checkConfig(*out);
        if (out->Mode == "server" && out->URL.empty()) {
          require(out->RemotePort >= 1 && out->RemotePort <= 65535);
          require(out->SSHHost.front() != '-');
        }
      } else {
        require(!out.err().message.empty());
      }
      break;
    }
  }
  return 0;
}
