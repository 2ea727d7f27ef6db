/*
 * Builds the start-up configuration in layers: the defaults, then the file's members that pass
 * their tests, then the command line, with the environment as a fallback for the address.
 * resolveConfig works on values passed in, while loadConfig and saveConfig add the disk access. A
 * bad file member is skipped, but a malformed command line ends the start through exitCode.
 * configJson and applyFile must agree on the key names, or a saved setting is lost at the next
 * load.
 */
#include "shell/start/config.h"

#include <climits>
#include <cstdint>
#include <system_error>

#include "base/text.h"
#include "panel/contract.h"
#include "platform/platform.h"
#include "shell/start/cmdline.h"

namespace tolm::shell {
namespace {

namespace fs = std::filesystem;

bool knownMode(std::string_view m) {
  return m == "server" || m == "standalone";
}
bool knownTheme(std::string_view t) {
  return t == "dark" || t == "light" || t == "system";
}

const json* member(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A string member, when present with that type.
std::optional<std::string> stringMember(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A port member: a JSON integer greater than 0 that fits the field.
void takePort(const json& obj, const char* key, int& field) {
  const json* v = member(obj, key);
  if (v == nullptr) return;
  if (v->is_number_unsigned()) {
    // Compared at 64 bits before the cast, so 4294967297 is refused and the field keeps its value
    // instead of wrapping to 1.
    auto n = v->get<std::uint64_t>();
    if (n > 0 && n <= INT_MAX) field = static_cast<int>(n);
  } else if (v->is_number_integer()) {
    auto n = v->get<std::int64_t>();
    if (n > 0 && n <= INT_MAX) field = static_cast<int>(n);
  }
}

// Takes each member that passes its test; a member of the wrong type fails it.
void applyFile(const json& obj, config& c) {
  if (!obj.is_object()) return;
  if (auto s = stringMember(obj, "ssh_host"); s && !s->empty()) c.SSHHost = *s;
  takePort(obj, "remote_port", c.RemotePort);
  takePort(obj, "local_port", c.LocalPort);
  if (auto s = stringMember(obj, "url")) c.URL = trimSpace(*s);
  if (auto s = stringMember(obj, "mode"); s && knownMode(*s)) c.Mode = *s;
  takePort(obj, "local_panel_port", c.LocalPanelPort);
  if (auto s = stringMember(obj, "theme"); s && knownTheme(*s)) c.Theme = *s;
}

}  // namespace

std::string withWebScheme(std::string_view url) {
  std::string lower = lowerAscii(url.substr(0, 8));
  if (lower.starts_with("http://") || lower.starts_with("https://")) return std::string(url);
  return "https://" + std::string(url);
}

json configJson(const config& c) {
  json j = json::object();
  j["ssh_host"] = c.SSHHost;
  j["remote_port"] = c.RemotePort;
  j["local_port"] = c.LocalPort;
  j["url"] = c.URL;
  j["mode"] = c.Mode;
  j["local_panel_port"] = c.LocalPanelPort;
  j["theme"] = c.Theme;
  return j;
}

loadedConfig resolveConfig(const std::optional<std::string>& fileText,
                           const std::vector<std::string>& args, const envLookup& env) {
  loadedConfig out;
  // Only a file that could not be read opens the wizard; text that does not parse leaves the
  // defaults and the wizard closed.
  if (!fileText) {
    out.openWizardFirst = true;
  } else if (auto parsed = parseJson(*fileText); parsed.ok()) {
    applyFile(*parsed, out.cfg);
  }

  parsedCommandLine cl = parseCommandLine(args);
  if (cl.exitCode) {
    out.exitCode = cl.exitCode;
    out.usage = std::move(cl.usage);
    return out;
  }

  // The order matters: -setup comes last so that it wins over the clearing
  // done by -mode and the address.
  if (cl.opts.background) out.startInBackground = true;
  // An unknown mode is not an error: the mode from the file stays, and so does the wizard flag.
  if (std::string mode(trimSpace(cl.opts.mode)); knownMode(mode)) {
    out.cfg.Mode = mode;
    out.openWizardFirst = false;
  }
  std::string url(trimSpace(cl.opts.url));
  // The variable is consulted only when -url is absent or blank, so the command line wins.
  if (url.empty()) url = trimSpace(env("TOLM_URL"));
  if (!url.empty()) {
    out.cfg.URL = url;
    out.openWizardFirst = false;
  }
  if (cl.opts.setup) out.openWizardFirst = true;

  // Done last so that an address from the file gets its scheme just as one from -url or the
  // environment does.
  if (!out.cfg.URL.empty()) out.cfg.URL = withWebScheme(out.cfg.URL);
  return out;
}

loadedConfig loadConfig(const std::vector<std::string>& args, const envLookup& env,
                        const fs::path& dataFolder) {
  std::optional<std::string> text;
  // Any read failure, not just an absent file, becomes nullopt and so leads to the wizard.
  if (auto r = platform::readFile(dataFolder / configFileName); r.ok()) text = std::move(*r);
  return resolveConfig(text, args, env);
}

status saveConfig(const config& c, const fs::path& dataFolder) {
  std::error_code ec;
  fs::create_directories(dataFolder, ec);
  if (ec) return error("无法创建文件夹 " + dataFolder.string() + "：" + ec.message());
  return platform::saveJsonFile(dataFolder / configFileName, configJson(c));
}

status saveConfig(const config& c) {
  return saveConfig(c, platform::dataDir());
}

std::string initialDesktopKey(const envLookup& env) {
  std::string key(trimSpace(env("TOLM_DESKTOP_KEY")));
  return isLowerHex(key, panel::contract::desktopKeyLength) ? key : std::string();
}

}  // namespace tolm::shell
