/*
 * Cleans the country code and city of a geolocation answer, stores them as JSON and picks the
 * place name to show. A reply goes through parseGeoReply, which finds the two strings, and
 * cleanGeo, which blanks whichever value fails its checks. geoInfo::place then looks the values up
 * in the constant tables, whose keys must match exactly. A malformed reply is an error, while a
 * missing or unusable value is just empty.
 */
#include "split/config/geo.h"

#include <array>
#include <sstream>

#include "base/text.h"
#include "split/config/jsonerr.h"

namespace tolm::split {
namespace {

constexpr std::size_t kCityMaxBytes = 40;

constexpr std::array<placeName, 30> kCountries{{
    {"US", "美国"}, {"CN", "中国"},     {"HK", "香港"},   {"TW", "台湾"},     {"JP", "日本"},
    {"KR", "韩国"}, {"SG", "新加坡"},   {"DE", "德国"},   {"GB", "英国"},     {"FR", "法国"},
    {"NL", "荷兰"}, {"RU", "俄罗斯"},   {"CA", "加拿大"}, {"AU", "澳大利亚"}, {"IN", "印度"},
    {"BR", "巴西"}, {"MY", "马来西亚"}, {"TH", "泰国"},   {"VN", "越南"},     {"PH", "菲律宾"},
    {"ID", "印尼"}, {"AE", "阿联酋"},   {"TR", "土耳其"}, {"IT", "意大利"},   {"ES", "西班牙"},
    {"SE", "瑞典"}, {"FI", "芬兰"},     {"PL", "波兰"},   {"CH", "瑞士"},     {"ZA", "南非"},
}};

// Keys are compared byte for byte, so a city with several spellings needs a row for each, such as
// "Frankfurt" and "Frankfurt am Main".
constexpr std::array<placeName, 71> kCities{{
    {"Los Angeles", "洛杉矶"},
    {"San Jose", "圣何塞"},
    {"Santa Clara", "圣克拉拉"},
    {"Fremont", "弗里蒙特"},
    {"San Francisco", "旧金山"},
    {"Seattle", "西雅图"},
    {"Portland", "波特兰"},
    {"Las Vegas", "拉斯维加斯"},
    {"Phoenix", "凤凰城"},
    {"Dallas", "达拉斯"},
    {"Chicago", "芝加哥"},
    {"New York", "纽约"},
    {"New York City", "纽约"},
    {"Ashburn", "阿什本"},
    {"Columbus", "哥伦布"},
    {"Dublin", "都柏林"},
    {"Atlanta", "亚特兰大"},
    {"Miami", "迈阿密"},
    {"Kansas City", "堪萨斯城"},
    {"Boston", "波士顿"},
    {"Newark", "纽瓦克"},
    {"Piscataway", "皮斯卡特维"},
    {"Hillsboro", "希尔斯伯勒"},
    {"Buffalo", "布法罗"},
    {"Toronto", "多伦多"},
    {"Montreal", "蒙特利尔"},
    {"Vancouver", "温哥华"},
    {"Hong Kong", "香港"},
    {"Tokyo", "东京"},
    {"Osaka", "大阪"},
    {"Singapore", "新加坡"},
    {"Seoul", "首尔"},
    {"Chuncheon", "春川"},
    {"Taipei", "台北"},
    {"Changhua", "彰化"},
    {"Frankfurt am Main", "法兰克福"},
    {"Frankfurt", "法兰克福"},
    {"Nuremberg", "纽伦堡"},
    {"Falkenstein", "法尔肯施泰因"},
    {"London", "伦敦"},
    {"Amsterdam", "阿姆斯特丹"},
    {"Paris", "巴黎"},
    {"Helsinki", "赫尔辛基"},
    {"Stockholm", "斯德哥尔摩"},
    {"Warsaw", "华沙"},
    {"Milan", "米兰"},
    {"Madrid", "马德里"},
    {"Zurich", "苏黎世"},
    {"Moscow", "莫斯科"},
    {"Sydney", "悉尼"},
    {"Melbourne", "墨尔本"},
    {"Mumbai", "孟买"},
    {"Bangalore", "班加罗尔"},
    {"Jakarta", "雅加达"},
    {"Kuala Lumpur", "吉隆坡"},
    {"Bangkok", "曼谷"},
    {"Manila", "马尼拉"},
    {"Ho Chi Minh City", "胡志明市"},
    {"Dubai", "迪拜"},
    {"Istanbul", "伊斯坦布尔"},
    {"Johannesburg", "约翰内斯堡"},
    {"S\u00e3o Paulo", "圣保罗"},
    {"Sao Paulo", "圣保罗"},
    {"Shanghai", "上海"},
    {"Beijing", "北京"},
    {"Shenzhen", "深圳"},
    {"Guangzhou", "广州"},
    {"Hangzhou", "杭州"},
    {"Chengdu", "成都"},
    {"Qingdao", "青岛"},
    {"Zhangjiakou", "张家口"},
}};

// An empty result means the key is not in the table. The views point at string literals, so they
// stay valid for the whole run.
std::string_view lookup(std::span<const placeName> table, std::string_view key) {
  for (const placeName& p : table) {
    if (p.key == key) return p.name;
  }
  return {};
}

bool badCityByte(char c) {
  // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would count as
  // control characters without this cast.
  auto b = static_cast<unsigned char>(c);
  return b <= 0x1F || c == '<' || c == '>' || c == '"' || c == '&';
}

bool sameKeyIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lowerAscii(a) == lowerAscii(b);
}

// The string under `key`: an exact match first, else the first key equal
// without regard to case. Other types count as absent.
std::string replyString(const json& obj, std::string_view key) {
  auto exact = obj.find(key);
  // An exact key ends the search even when its value has the wrong type: {"city": 5, "City":
  // "Tokyo"} gives an empty string.
  if (exact != obj.end()) return exact->is_string() ? exact->get<std::string>() : "";
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (sameKeyIgnoringCase(it.key(), key)) {
      return it->is_string() ? it->get<std::string>() : "";
    }
  }
  return "";
}

}  // namespace

std::string geoInfo::place() const {
  // An unlisted city still wins over a listed country: US with "Boise" shows "Boise", not the
  // country's name.
  if (auto name = lookup(kCities, City); !name.empty()) return std::string(name);
  if (!City.empty()) return City;
  if (auto name = lookup(kCountries, CC); !name.empty()) return std::string(name);
  return CC;
}

json toJson(const geoInfo& g) {
  json j = json::object();
  if (!g.CC.empty()) j["cc"] = g.CC;
  if (!g.City.empty()) j["city"] = g.City;
  return j;
}

result<geoInfo> geoFromJson(const json& j) {
  geoInfo g;
  if (j.is_null()) return g;
  if (!j.is_object()) return error("geo: want an object");
  // Pairs each key with the member it fills, so both follow the same rules; the first value of a
  // wrong type ends the reading.
  for (auto [key, field] : {std::pair{"cc", &g.CC}, std::pair{"city", &g.City}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return error(std::string("geo: \"") + key + "\" is not a string");
    *field = it->get<std::string>();
  }
  return g;
}

geoInfo cleanGeo(std::string_view cc, std::string_view city) {
  geoInfo g;
  std::string code = std::string(trimSpace(cc));
  for (char& c : code) {
    // Only ASCII letters are changed, whatever the locale. " us " becomes "US"; "usa" becomes
    // "USA" and is then dropped for its length.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (code.size() == 2 && code[0] >= 'A' && code[0] <= 'Z' && code[1] >= 'A' && code[1] <= 'Z') {
    g.CC = std::move(code);
  }
  std::string_view name = trimSpace(city);
  // The limit counts bytes, so thirteen three-byte Chinese characters fit and fourteen do not. A
  // city that is too long is dropped whole, never cut, which could split a character.
  bool bad = name.size() > kCityMaxBytes || !validUTF8(name);
  for (char c : name) bad = bad || badCityByte(c);
  if (!bad) g.City = std::string(name);
  return g;
}

result<geoInfo> parseGeoReply(std::string_view body) {
  // If the first JSON value does not end within the limit, the cut leaves it incomplete and
  // parsing reports an error.
  if (body.size() > kGeoReplyLimit) body = body.substr(0, kGeoReplyLimit);
  json reply;
  try {
    // Reading from a stream stops after the first value, while json::parse on the whole body would
    // reject any text that follows.
    std::istringstream in{std::string(body)};
    in >> reply;
  } catch (const json::exception& e) {
    return error("地点回复格式不对：" + jsonMessage(e));
  }
  // Valid JSON such as null or a list parses without an exception and is refused here.
  if (!reply.is_object()) return error("地点回复格式不对：不是 JSON 对象");
  return cleanGeo(replyString(reply, "country"), replyString(reply, "city"));
}

std::span<const placeName> countryNames() {
  return kCountries;
}
std::span<const placeName> cityNames() {
  return kCities;
}

}  // namespace tolm::split
