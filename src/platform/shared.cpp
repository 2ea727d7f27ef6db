// The parts of the platform layer that are the same on every system: they
// stand on the functions of the *_linux.cpp and *_windows.cpp files.
#include "platform/platform.h"

namespace tolm::platform {

fs::path extRoot() {
  return dataDir() / "chrome-ext";
}

namespace {
std::string envOr(const char* name, const char* fallback) {
  auto v = getEnv(name);
  return v.empty() ? std::string(fallback) : v;
}
}  // namespace

serviceURLs services() {
  return {
      envOr("TOLM_IP4_URL", "https://api.ipify.org"),
      envOr("TOLM_IPANY_URL", "https://api64.ipify.org"),
      envOr("TOLM_IP4_FALLBACK_URL", "https://ipv4.icanhazip.com"),
      envOr("TOLM_GEO_URL", "https://ipinfo.io"),
      envOr("TOLM_FLAGS_URL", "https://flagcdn.com/"),
  };
}

result<json> loadJsonFile(const fs::path& path) {
  auto text = readFile(path);
  if (!text) return text.err();
  auto parsed = parseJson(*text);
  if (!parsed) return error::wrap(utf8(path) + ": " + parsed.err().message, parsed.err());
  return parsed;
}

status saveJsonFile(const fs::path& path, const json& value, unsigned mode) {
  return writeFileAtomic(path, jsonText(value), mode);
}

command hiddenCmd(stopSignal stop, fs::path program, std::vector<std::string> args) {
  command c;
  c.stop = std::move(stop);
  c.program = std::move(program);
  c.args = std::move(args);
  return c;
}

result<int> run(command cmd) {
  auto c = start(std::move(cmd));
  if (!c) return c.err();
  return c->wait();
}

}  // namespace tolm::platform
