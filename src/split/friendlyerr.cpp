/*
 * Copies the text into an owned string and changes nothing.
 */
#include "split/friendlyerr.h"

namespace tolm::split {

std::string friendlyErr(std::string_view raw) {
  return std::string(raw);
}

}  // namespace tolm::split
