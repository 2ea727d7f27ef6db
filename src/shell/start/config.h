// The desktop configuration: the record kept in desktop.json, how it is read
// together with the command line and the environment at start, and how it is
// saved.
//
// Thread safety: the functions keep no state; saveConfig callers serialize
// their own writes of the same file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tolm::shell {

struct config {
  std::string SSHHost = "my-vps";
  int RemotePort = 8090;
  int LocalPort = 18090;
  std::string URL;
  std::string Mode = "standalone";
  int LocalPanelPort = 18188;
  std::string Theme = "dark";

  bool operator==(const config&) const = default;
};

// The configuration file's name in the data folder.
inline constexpr std::string_view configFileName = "desktop.json";

// The seven keys in their fixed order.
json configJson(const config& c);

// A panel address with "https://" put in front unless it already names http
// or https (in any letter case, as schemes are).
std::string withWebScheme(std::string_view url);

// What start-up needs to know besides the record.
struct loadedConfig {
  config cfg;
  bool startInBackground = false;
  bool openWizardFirst = false;
  // Set when the program must end at once: 0 after a request for help, 2 for
  // a command line it does not understand. `usage` is then the text for
  // standard error.
  std::optional<int> exitCode;
  std::string usage;
};

// Looks up an environment variable; empty when unset.
using envLookup = std::function<std::string(const char* name)>;

// Applies desktop.json, the command line (`args` without the program name) and
// the environment. `fileText` is the file's content, or nullopt when it could
// not be read.
loadedConfig resolveConfig(const std::optional<std::string>& fileText,
                           const std::vector<std::string>& args, const envLookup& env);
// Reads desktop.json in `dataFolder`, then as resolveConfig.
loadedConfig loadConfig(const std::vector<std::string>& args, const envLookup& env,
                        const std::filesystem::path& dataFolder);

// Writes desktop.json in `dataFolder`, creating the folder first. Returns the
// error of the folder creation or of the write as it is.
status saveConfig(const config& c, const std::filesystem::path& dataFolder);
// The same in the program's data folder.
status saveConfig(const config& c);

// The initial desktop key from TOLM_DESKTOP_KEY: the trimmed value when it is
// exactly 64 lower-case hexadecimal characters, else empty.
std::string initialDesktopKey(const envLookup& env);

}  // namespace tolm::shell
