#include "shell/flow/desktopjs.h"

#include <boost/url.hpp>

#include "base/text.h"
#include "embedded/payload.h"
#include "split/page/html.h"

namespace tolm::shell {

namespace urls = boost::urls;

namespace {

// Replaces the first `marker` in `text` with `value`; the text stays as it is
// when the marker is missing.
void fill(std::string& text, std::string_view marker, const std::string& value) {
  auto at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), value);
}

}  // namespace

std::string panelOrigin(std::string_view url) {
  if (url.empty()) return {};
  auto u = urls::parse_uri(url);
  if (!u || !u->has_authority() || u->encoded_host().empty()) return {};
  // The page's window.location.origin is compared with this, so it is
  // written the way a browser writes an origin.
  std::string scheme = lowerAscii(u->scheme());
  std::string out = scheme + "://" + lowerAscii(u->encoded_host());
  if (u->has_port()) {
    std::string port(u->port());
    bool standard = (scheme == "https" && port == "443") || (scheme == "http" && port == "80");
    if (!port.empty() && !standard) out += ":" + port;
  }
  return out;
}

std::string desktopJSFrom(std::string_view script, const std::string& url,
                          const std::string& theme) {
  std::string text(script);
  const std::string shownTheme = theme == "dark" || theme == "light" ? theme : "system";
  fill(text, "/*ORIGIN*/\"\"", split::scriptSafeJson(json(panelOrigin(url))));
  fill(text, "/*THEME*/\"system\"", split::scriptSafeJson(json(shownTheme)));
  return text;
}

std::string desktopJS(const std::string& url, const std::string& theme) {
  auto script = embedded::entry(std::string(embedded::pagesPrefix) + "desktop.js");
  if (!script) return {};
  return desktopJSFrom(*script, url, theme);
}

}  // namespace tolm::shell
