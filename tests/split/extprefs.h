// Chrome preference files shaped like Chrome's own, for the tests of the
// extension watch.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tolm::split::testing {

// One entry of "extensions" → "settings".
struct prefsExt {
  std::string id;                 // 32 letters a-p
  std::string path;               // the unpacked folder
  std::optional<int> state;       // the Windows form writes it; Chromium 156 does not
  nlohmann::json disableReasons;  // null: absent
  int location = 4;               // 4 unpacked, 8 --load-extension, 5 component
};

// Preference file text with the given extensions among Chrome's usual members.
inline std::string prefsText(const std::vector<prefsExt>& exts) {
  nlohmann::json settings = nlohmann::json::object();
  for (const auto& e : exts) {
    nlohmann::json s = {
        {"account_extension_type", 0},
        {"active_permissions",
         {{"api", {"alarms", "privacy", "proxy"}}, {"explicit_host", {"http://127.0.0.1/*"}}}},
        {"creation_flags", 38},
        {"first_install_time", "13380000000000000"},
        {"from_webstore", false},
        {"location", e.location},
        {"manifest", {{"manifest_version", 3}, {"name", "Tolmbay 分流"}, {"version", "1.0.0"}}},
        {"path", e.path},
        {"was_installed_by_default", false},
    };
    if (e.state) s["state"] = *e.state;
    if (!e.disableReasons.is_null()) s["disable_reasons"] = e.disableReasons;
    settings[e.id] = s;
  }
  nlohmann::json prefs = {
      {"account_tracker_service_last_update", "13380000000000000"},
      {"browser", {{"window_placement", {{"bottom", 900}, {"maximized", false}}}}},
      {"extensions",
       {{"alerts", {{"initialized", true}}},
        {"chrome_url_overrides", nlohmann::json::object()},
        {"last_chrome_version", "156.0.7000.0"},
        {"settings", settings}}},
      {"profile", {{"name", "个人"}, {"exit_type", "Normal"}}},
  };
  return prefs.dump();
}

}  // namespace tolm::split::testing
