// Where a public IP is: the country code and city of a geolocation answer, the
// Chinese place name shown for it, and the cleaning of such values from
// outside (they end up in page markup).
//
// The name tables are constant data; every function here may be called from
// any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace tolm::split {

struct geoInfo {
  std::string CC;    // two upper-case ASCII letters, or empty
  std::string City;  // as the service spells it, at most 40 bytes, or empty

  // The city's Chinese name, else the city, else the country's Chinese name,
  // else the code (possibly empty).
  std::string place() const;

  bool operator==(const geoInfo&) const = default;
};

// {"cc": ..., "city": ...}, each key left out when empty.
json toJson(const geoInfo& g);
// Reads that object; missing keys and null are empty. A value of another type
// is an error.
result<geoInfo> geoFromJson(const json& j);

// The code trimmed and upper-cased when it is exactly two letters A-Z, else
// empty; the city trimmed when it is at most 40 bytes of valid UTF-8 without
// control characters or any of < > " &, else empty. Each is judged alone.
geoInfo cleanGeo(std::string_view cc, std::string_view city);

// How much of the geolocation service's body is read.
inline constexpr std::size_t kGeoReplyLimit = 16384;

// The location in a geolocation service's JSON answer: the string values of
// "country" and "city" (keys matched without regard to ASCII case), cleaned.
// Only the first kGeoReplyLimit bytes count; anything after the first JSON
// value is ignored. Not a JSON object → error.
result<geoInfo> parseGeoReply(std::string_view body);

struct placeName {
  std::string_view key;   // a country code, or a city as the service spells it
  std::string_view name;  // its usual Chinese name
};

// The 30 countries and the 71 city spellings behind place().
std::span<const placeName> countryNames();
std::span<const placeName> cityNames();

}  // namespace tolm::split
