// The text of a JSON library error without its "[json.exception.…] " tag.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace tolm::split {

inline std::string jsonMessage(const json::exception& e) {
  std::string_view what = e.what();
  if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != what.npos) {
    what.remove_prefix(close + 2);
  }
  return std::string(what);
}

}  // namespace tolm::split
