// Local State files shaped like Chrome's own, for the profile tests.
#pragma once

#include <string>

namespace tolm::split {

// A Local State as Chrome writes it, with the members around the profile
// cache that the reader must step over.
inline std::string localState(const std::string& infoCache, const std::string& order) {
  return R"({"browser":{"enabled_labs_experiments":[],"last_redirect_origin":""},)"
         R"("hardware_acceleration_mode_previous":true,"os_crypt":{"encrypted_key":"RFBBUEk="},)"
         R"("profile":{"info_cache":)" +
         infoCache + R"(,"last_active_profiles":["Default"],"last_used":"Default",)" +
         R"("metrics":{"next_bookmark_bar_id":1},"profiles_created":3,"profiles_order":)" + order +
         R"(},"user_experience_metrics":{"low_entropy_source3":4711}})";
}

inline std::string info(const std::string& name, const std::string& gaia, const std::string& email) {
  return R"({"active_time":1735600000.5,"avatar_icon":"chrome://theme/IDR_PROFILE_AVATAR_26",)"
         R"("background_apps":false,"gaia_id":"1078","gaia_name":")" +
         gaia + R"(","is_ephemeral":false,"name":")" + name +
         R"(","shortcut_name":"x","user_name":")" + email + R"("})";
}

}  // namespace tolm::split
