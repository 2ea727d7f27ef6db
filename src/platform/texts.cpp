#include "platform/texts.h"

#include "base/json.h"

namespace tolm::platform {

std::string pageTextsScript(const osTexts& texts) {
  json t = json::object();
  for (const auto& [name, field] : kPageTexts) t[std::string(name)] = std::string(texts.*field);
  // Not writable by the documents it is given to, the panel's included.
  return "Object.defineProperty(window,\"tolmText\",{value:Object.freeze(" + jsonCompact(t) +
         ")});";
}

}  // namespace tolm::platform
