// The origin the Windows host gives a call, from the address the runtime
// reports for the calling document: what the caller checks compare.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/host/webview_windows.h"

namespace tolm::shell {
namespace {

TEST(originOf, asTheDocumentSeesItself) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:18188/dashboard?x=1#y", "http://127.0.0.1:18188"},
      {"https://Panel.Example.COM/a", "https://panel.example.com"},
      {"https://panel.example.com:443/", "https://panel.example.com"},
      {"http://panel.example.com:80/", "http://panel.example.com"},
      {"https://panel.example.com:8443", "https://panel.example.com:8443"},
      {"HTTP://127.0.0.1:9000/", "http://127.0.0.1:9000"},
      {"http://[::1]:18188/", "http://[::1]:18188"},
      {"http://user:pw@127.0.0.1:18188/", "http://127.0.0.1:18188"},
      {"about:blank", "null"},
      {"data:text/html,<p>x</p>", "null"},
      {"file:///C:/Users/x/page.html", "null"},
      {"javascript:alert(1)", "null"},
      {"", "null"},
      {"not a url", "null"},
  };
  for (const auto& [uri, want] : cases) EXPECT_EQ(originOf(uri), want) << uri;
}

}  // namespace
}  // namespace tolm::shell
