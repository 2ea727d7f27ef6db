/*
 * Converts between JSON values and text, reporting malformed input as an error value instead of an
 * exception.
 */
#include "base/json.h"

#include "base/text.h"

namespace tolm {

std::string jsonText(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string jsonCompact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

result<json> parseJson(std::string_view text) {
  text = stripBOM(text);
  // A syntax error, empty text included, yields a discarded value, hence the check below.
  json v = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return error("JSON 格式不对");
  return v;
}

}  // namespace tolm
