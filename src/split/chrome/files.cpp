#include "split/chrome/files.h"

#include <exception>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"
#include "split/config/jsonerr.h"

namespace tolm::split {

result<std::string> readChromeFile(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > kChromeFileMax) {
    return error(platform::utf8(path) + ": larger than " + std::to_string(kChromeFileMax) +
                 " bytes");
  }
  auto text = platform::readShared(path);
  if (text && text->size() > kChromeFileMax) {
    return error(platform::utf8(path) + ": larger than " + std::to_string(kChromeFileMax) +
                 " bytes");
  }
  return text;
}

result<chromeJson> parseChromeJson(std::string_view text, const keepMember& keep) {
  text = stripBOM(text);
  // path[d-1] is the name of the member being read at depth d; members inside
  // arrays have no name of their own and keep their array's.
  std::vector<std::string> path;
  auto filter = [&](int depth, chromeJson::parse_event_t event, chromeJson& parsed) {
    if (event != chromeJson::parse_event_t::key) return true;
    path.resize(static_cast<std::size_t>(depth));
    path[static_cast<std::size_t>(depth) - 1] = parsed.get<std::string>();
    return keep(path);
  };
  try {
    return chromeJson::parse(text.begin(), text.end(), filter);
  } catch (const chromeJson::exception& e) {
    return error(jsonMessage(e));
  } catch (const std::exception& e) {
    return error(e.what());
  }
}

const chromeJson* member(const chromeJson& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

}  // namespace tolm::split
