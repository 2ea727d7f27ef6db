// Filling in the carried split page.
#include "split/page/html.h"

#include "base/base64.h"
#include "embedded/payload.h"

namespace tolm::split {
namespace {

void replaceFirst(std::string& text, std::string_view marker, std::string_view with) {
  if (auto at = text.find(marker); at != std::string::npos) text.replace(at, marker.size(), with);
}

}  // namespace

std::string scriptSafeJson(const json& data) {
  const std::string raw = data.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size());
  // Outside strings JSON has none of these characters, so escaping every one
  // escapes exactly those inside strings.
  for (char ch : raw) {
    switch (ch) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

std::string fillSplitPage(std::string_view page, std::string_view addServer, const json& data) {
  std::string out(page);
  replaceFirst(out, "/*DATA*/null", scriptSafeJson(data));
  replaceFirst(out, "<!--ADDSERVER-->", "<script>\n" + std::string(addServer) + "</script>");
  return out;
}

json splitPageData(const std::string& platform, bool nav, bool add, bool record,
                   const std::string& theme, const std::string& site) {
  json d = {{"platform", platform},
            {"nav", nav},
            {"add", add},
            {"record", record},
            {"theme", theme},
            {"site", site},
            {"version", kSplitPageVersion}};
  if (auto font = embedded::entry("embedded/inter.woff2")) d["font"] = base64Encode(*font);
  return d;
}

std::string splitPageFor(const std::string& platform, bool nav, bool add, bool record,
                         const std::string& theme, const std::string& site) {
  const auto page = embedded::entry("pages/split.html");
  if (!page) return "";
  return fillSplitPage(*page, embedded::entry("pages/addserver.js").value_or(""),
                       splitPageData(platform, nav, add, record, theme, site));
}

}  // namespace tolm::split
