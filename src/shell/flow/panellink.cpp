#include "shell/flow/panellink.h"

#include <algorithm>
#include <boost/url.hpp>
#include <regex>
#include <utility>
#include <vector>

namespace tolm::shell {

namespace urls = boost::urls;

namespace {

// The panel's root and its administration views; nothing else may be opened
// from the split page, so a page cannot send the window to another site.
bool panelPath(const std::string& path) {
  static const std::regex allowed("^/(admin#[a-z]+)?$");
  return std::regex_match(path, allowed);
}

// The query with tolm_theme set, every parameter in key order (parameters of
// one key keep their order).
void setTheme(urls::url& u, const std::string& theme) {
  std::vector<urls::param> params;
  for (const auto& p : u.params()) {
    if (p.key != "tolm_theme")
      params.emplace_back(std::string(p.key), std::string(p.value), p.has_value);
  }
  params.emplace_back("tolm_theme", theme);
  std::stable_sort(params.begin(), params.end(),
                   [](const urls::param& a, const urls::param& b) { return a.key < b.key; });
  u.params().assign(params.begin(), params.end());
}

}  // namespace

std::string panelLink(const std::string& address, const std::string& path,
                      const std::string& theme) {
  auto parsed = urls::parse_uri(address);
  if (!parsed) return address;
  urls::url u(*parsed);
  if (panelPath(path)) {
    auto ref = urls::parse_relative_ref(path);
    urls::url resolved;
    if (ref && urls::resolve(*parsed, *ref, resolved)) u = std::move(resolved);
  }
  if (theme == "dark" || theme == "light") setTheme(u, theme);
  return std::string(u.buffer());
}

std::string shownAddress(const std::string& address) {
  auto parsed = urls::parse_uri(address);
  if (!parsed) return address;
  urls::url u(*parsed);
  u.params().erase("tolm_theme");
  if (u.params().empty()) u.remove_query();
  return std::string(u.buffer());
}

}  // namespace tolm::shell
