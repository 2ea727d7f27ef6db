// WebView2's navigation failures in the words the failure view and the
// error table know.
#include <gtest/gtest.h>

#include <string>

#include "shell/host/loadfail.h"
#include "ssh/errhint.h"

namespace tolm::shell {
namespace {

TEST(webErrorFailure, statusesInTheWordsOfTheErrorTable) {
  struct tc {
    int status;
    std::string why;
  };
  const tc cases[] = {
      {12, "Connection refused"},
      {13, "Name or service not known"},
      {7, "Connection timed out"},
      {6, "Network is unreachable"},
      {2, "HTTPS 证书不被信任（证书已过期）"},
      {1, "HTTPS 证书不被信任（证书上的名字和地址不符）"},
      {14, ""},  // cut short by another navigation: no failure
      {99, "WebView2 error 99"},
  };
  for (const auto& c : cases) EXPECT_EQ(webErrorFailure(c.status), c.why) << c.status;
}

TEST(webErrorFailure, theErrorTableExplainsTheNetworkOnes) {
  for (int status : {6, 7, 12, 13}) {
    const std::string why = webErrorFailure(status);
    EXPECT_FALSE(ssh::explainError(why).title.empty()) << why;
  }
}

}  // namespace
}  // namespace tolm::shell
