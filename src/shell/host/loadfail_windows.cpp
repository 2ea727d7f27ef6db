/*
 * Turns a WebView2 web error status number into the text of a failed load through a single switch.
 * Server certificate problems share one sentence, filled in by untrusted(), while the listed
 * network failures are fixed phrases.
 */
#include <string>

#include "shell/host/loadfail.h"

namespace tolm::shell {

namespace {

std::string untrusted(const char* why) {
  return std::string("HTTPS 证书不被信任（") + why + "）";
}

}  // namespace

std::string webErrorFailure(int status) {
  switch (status) {
    case 1:
      return untrusted("证书上的名字和地址不符");
    case 2:
      return untrusted("证书已过期");
    case 3:
      return "服务器不接受这台电脑的客户端证书";
    case 4:
      return untrusted("证书已被吊销");
    case 5:
      return untrusted("证书无效");
    case 6:
      return "Network is unreachable";
    case 7:
      return "Connection timed out";
    case 8:
      return "Invalid HTTP response from the server";
    case 9:
      return "Connection aborted";
    case 10:
      return "Connection reset by peer";
    case 11:
      return "Network is disconnected";
    case 12:
      return "Connection refused";
    case 13:
      return "Name or service not known";
    case 14:
      return "";  // cut short by another navigation
    case 15:
      return "Redirect failed";
    case 17:
      return "Authentication required";
    case 18:
      return "Proxy authentication required";
    // Unlisted numbers, such as 0 and 16, keep their number in the text (16 gives "WebView2 error
    // 16"), so an empty answer stays reserved for status 14.
    default:
      return "WebView2 error " + std::to_string(status);
  }
}

}  // namespace tolm::shell
