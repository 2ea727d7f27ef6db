/*
 * Finds out early whether a server allows TCP forwarding. precheckForward opens a channel to the
 * host and port that urlTarget takes from the IP service's URL, and saysProhibited judges the
 * error text. The login is borrowed from the caller and stays open for the next steps.
 */
#include "onboarding/checks.h"

#include <libssh/libssh.h>

#include "base/text.h"
#include "onboarding/userr.h"
#include "platform/platform.h"

namespace tolm::onboarding {

using namespace std::chrono_literals;

hostPort urlTarget(std::string_view url) {
  const hostPort unparsed{std::string(url), 443};
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return unparsed;
  const std::string scheme = lowerAscii(url.substr(0, sep));
  std::string_view auth = url.substr(sep + 3);
  // The authority ends at the first slash, question mark or hash, so an "@" or colon in the path
  // cannot be taken for user info or a port.
  auth = auth.substr(0, auth.find_first_of("/?#"));
  if (const std::size_t at = auth.rfind('@'); at != std::string_view::npos) {
    auth = auth.substr(at + 1);
  }
  std::string_view host = auth, port;
  if (auth.starts_with('[')) {
    const std::size_t close = auth.find(']');
    if (close == std::string_view::npos) return unparsed;
    // Brackets keep the colons of an IPv6 host apart from the port: "[::1]:8080" gives host "::1"
    // and port 8080.
    host = auth.substr(1, close - 1);
    const std::string_view rest = auth.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return unparsed;
    if (!rest.empty()) port = rest.substr(1);
  } else if (const std::size_t colon = auth.rfind(':'); colon != std::string_view::npos) {
    host = auth.substr(0, colon);
    port = auth.substr(colon + 1);
  }
  if (host.empty()) return unparsed;
  long long n = scheme == "http" ? 80 : 443;
  // A port that is not a number from 1 to 65535 makes the whole text count as no URL.
  if (!port.empty() && !parseInt(port, 1, 65535, n)) return unparsed;
  return {std::string(host), static_cast<int>(n)};
}

hostPort probeTarget() {
  return urlTarget(platform::services().ip4);
}

error forwardingRefused() {
  return userErr("这台服务器的 SSH 不允许转发，没法当出口用",
                 "在服务器上打开 /etc/ssh/sshd_config，把 AllowTcpForwarding 改成 "
                 "yes（没有这一行就加上），执行 systemctl restart sshd "
                 "后再接入一次。这一版不会替你改服务器的设置。");
}

bool saysProhibited(std::string_view text) {
  const std::string t = lowerAscii(text);
  return t.find("prohibited") != std::string::npos ||
         (t.find("channel opening failure") != std::string::npos &&
          t.find("error (1)") != std::string::npos);
}

status precheckForward(sshConn& conn) {
  const hostPort target = probeTarget();
  ssh_channel ch = ssh_channel_new(conn.session());
  // No channel object says nothing about the server's policy, so the check passes.
  if (ch == nullptr) return {};
  // libssh's own wait bounds the request; the login stays usable after it.
  conn.setTimeout(15s);
  const int rc = ssh_channel_open_forward(ch, target.host.c_str(), target.port, "127.0.0.1", 0);
  // Taken right after the failed open, before later libssh calls can replace the session's error
  // text.
  const std::string why = rc == SSH_ERROR ? conn.lastError() : std::string();
  if (rc == SSH_OK) ssh_channel_close(ch);
  ssh_channel_free(ch);
  // The 15 seconds are for this request only; later work on the same session gets 60.
  conn.setTimeout(60s);
  if (saysProhibited(why)) return forwardingRefused();
  return {};
}

}  // namespace tolm::onboarding
