#include "shell/host/loadfail.h"

#include <gio/gio.h>

#include <utility>
#include <vector>

namespace tolm::shell {

std::string tlsFailure(unsigned flags) {
  static const std::vector<std::pair<unsigned, const char*>> reasons = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "签发者不受信任，可能是自签名证书"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "证书上的名字和地址不符"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "证书尚未生效"},
      {G_TLS_CERTIFICATE_EXPIRED, "证书已过期"},
      {G_TLS_CERTIFICATE_REVOKED, "证书已被吊销"},
      {G_TLS_CERTIFICATE_INSECURE, "证书的算法不安全"},
  };
  std::string why;
  for (const auto& [flag, text] : reasons) {
    if ((flags & flag) == 0) continue;
    if (!why.empty()) why += "、";
    why += text;
  }
  if (why.empty()) why = "证书无效";
  return "HTTPS 证书不被信任（" + why + "）";
}

}  // namespace tolm::shell
