/*
 * Derives a profile's extension configuration from the split configuration and converts it to and
 * from JSON text. extConfigFor decides the values, extConfigText writes them and parseExtConfig
 * reads them back. A key left out for being empty or 0 reads back as that same value.
 */
#include "split/chrome/extconfig.h"

#include <exception>

#include "base/json.h"
#include "platform/platform.h"

namespace tolm::split {

std::string extConfigText(const extConfig& c) {
  json j;
  j["v"] = c.V;
  j["mode"] = c.Mode;
  j["profile"] = c.Profile;
  j["profile_name"] = c.ProfileName;
  if (!c.ExitID.empty()) j["exit_id"] = c.ExitID;
  if (!c.ExitName.empty()) j["exit_name"] = c.ExitName;
  if (c.Port != 0) j["port"] = c.Port;
  if (!c.IPURL.empty()) j["ip_url"] = c.IPURL;
  // The replace handler turns invalid UTF-8, say in a name, into U+FFFD; the default handler would
  // throw.
  return j.dump(2, ' ', false, json::error_handler_t::replace);
}

result<extConfig> parseExtConfig(std::string_view text) {
  auto parsed = parseJson(text);
  if (!parsed) return parsed.err();
  const json& j = *parsed;
  if (!j.is_object()) return error("config.json is not an object");
  extConfig c;
  // Overrides the default of 1, so a text without "v" reads as 0 and compares unequal to what
  // extConfigFor builds.
  c.V = 0;
  try {
    auto take = [&](const char* key, auto& field) {
      // A missing or null key keeps the field's default; a wrong type makes get_to throw, which
      // becomes the error below.
      if (auto it = j.find(key); it != j.end() && !it->is_null()) it->get_to(field);
    };
    take("v", c.V);
    take("mode", c.Mode);
    take("profile", c.Profile);
    take("profile_name", c.ProfileName);
    take("exit_id", c.ExitID);
    take("exit_name", c.ExitName);
    take("port", c.Port);
    take("ip_url", c.IPURL);
  } catch (const std::exception& e) {
    return error(std::string("config.json: ") + e.what());
  }
  return c;
}

extConfig extConfigFor(const splitConfig& c, const chromeProfile& p) {
  extConfig out;
  out.Mode = "off";
  out.Profile = p.Dir;
  out.IPURL = platform::services().ipAny;
  auto named = c.Names.find(p.Dir);
  out.ProfileName = named != c.Names.end() && !named->second.empty() ? named->second : p.Name;
  for (const auto& b : c.Bindings) {
    if (b.Profile != p.Dir) continue;
    if (const splitExit* e = c.findExit(b.Exit)) {
      out.Mode = "proxy";
      out.ExitID = e->ID;
      out.ExitName = e->Name;
      out.Port = e->Port;
    }
    // Only the profile's first binding counts: if its exit is gone, the mode stays "off" whatever
    // later bindings say.
    break;
  }
  return out;
}

}  // namespace tolm::split
