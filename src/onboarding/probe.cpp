#include "onboarding/probe.h"

#include <regex>

#include "base/text.h"
#include "onboarding/sshconn.h"
#include "onboarding/tcpdial.h"
#include "onboarding/userr.h"
#include "ssh/knownhosts.h"

namespace tolm::onboarding {

namespace {

using namespace std::chrono_literals;

// Code points of UTF-8 text; a bad byte stands for itself.
std::vector<std::string> codePoints(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + n > s.size()) n = 1;
    out.emplace_back(s.substr(i, n));
    i += n;
  }
  return out;
}

bool latin1Control(std::string_view cp) {
  if (cp.size() == 1) {
    const auto c = static_cast<unsigned char>(cp[0]);
    return c < 0x20 || c == 0x7F;
  }
  // U+0080..U+009F are C2 80..C2 9F.
  return cp.size() == 2 && static_cast<unsigned char>(cp[0]) == 0xC2 &&
         static_cast<unsigned char>(cp[1]) <= 0x9F;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string srvName(std::string_view text) {
  std::string out;
  std::size_t count = 0;
  for (const std::string& cp : codePoints(trimSpace(text))) {
    if (latin1Control(cp)) continue;
    if (++count > 24) break;
    out += cp;
  }
  return out;
}

status srvProbeIn::validate() {
  std::string_view h = trimSpace(Host);
  while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.remove_prefix(1);
  while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.remove_suffix(1);
  Host = std::string(h);
  User = std::string(trimSpace(User));
  Name = srvName(Name);
  if (User.empty()) User = "root";
  if (Port == 0) Port = 22;

  static const std::regex hostRe("^[A-Za-z0-9][A-Za-z0-9.\\-:]{0,252}$");
  static const std::regex userRe("^[A-Za-z_][A-Za-z0-9_.\\-]{0,31}$");
  if (Host.empty()) return userErr("请填服务器的 IP");
  if (!std::regex_match(Host, hostRe)) {
    return userErr("IP 地址的格式不对",
                   "填服务商给你的 IP，例如 203.0.113.10，不要带 http:// 或端口。");
  }
  if (Port < 1 || Port > 65535)
    return userErr("端口应该是 1 到 65535 之间的数字", "不知道就填 22。");
  if (!std::regex_match(User, userRe)) return userErr("用户名的格式不对", "一般是 root。");
  return {};
}

std::string keyTypeName(std::string_view algorithm) {
  const std::string n = lowerAscii(algorithm);
  if (n.find("ed25519") != std::string::npos) return "ED25519";
  if (n.find("ecdsa") != std::string::npos) return "ECDSA";
  if (n.find("rsa") != std::string::npos) return "RSA";
  std::string up(algorithm);
  for (char& c : up) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return up;
}

error connErr(const error& e, const srvProbeIn& in) {
  if (const error* u = asUserErr(e)) return *u;
  const std::string text = lowerAscii(e.message);
  const std::string addr = ssh::hostAddr(in.Host, in.Port);
  if (containsAny(text, {"no such host"}))
    return userErr("找不到这个地址", "请检查 IP 有没有填错。");
  if (containsAny(text, {"refused", "actively refused"})) {
    return userErr("连不上 " + addr + "：这个端口没有开 SSH",
                   "请确认端口填对了（一般是 22，服务商面板里能查到），服务器已经开机。");
  }
  if (containsAny(text, {"timeout", "deadline", "timed out"})) {
    return userErr("连不上 " + addr + "：等了很久没有回应",
                   "请检查服务器是否开机、IP 和端口是否正确，以及服务商的防火墙 / "
                   "安全组有没有放行这个端口。");
  }
  if (containsAny(text, {"unreachable", "no route"})) {
    return userErr("这台电脑到服务器的网络不通", "请检查本机网络、VPN 或代理设置。");
  }
  if (containsAny(text, {"eof", "reset", "handshake", "forcibly closed"})) {
    return userErr("连上了 " + addr + "，但对方马上断开了",
                   "这个端口上可能不是 SSH；或者密码输错太多次，服务器暂时封了你的 IP"
                   "（过十几分钟再试）。");
  }
  return userErr("连不上这台服务器", "请检查 IP、端口是否正确，服务器是否开机。");
}

result<hostKeySeen> fetchHostKey(const stopSignal& stop, const srvProbeIn& in,
                                 const std::vector<std::string>& algos) {
  result<std::unique_ptr<tcpConn>> tcp = dialTCP(stop, in.Host, in.Port, 12s);
  if (!tcp) return connErr(tcp.err(), in);
  const stopSignal deadline = stop.childFor(20s);
  result<std::unique_ptr<sshConn>> conn = sshHandshake(
      std::move(*tcp), {in.Host, in.Port, in.User, algos}, deadline, std::chrono::seconds(20));
  // The handshake ends with the key exchange; authentication is never started.
  if (!conn) {
    if (deadline.stopped()) return connErr(error("ssh: handshake i/o timeout"), in);
    return connErr(conn.err(), in);
  }
  result<ssh::sshPubKey> key = (*conn)->serverKey();
  if (!key) return connErr(error("ssh: handshake failed: " + key.err().message), in);
  return hostKeySeen{std::move(*key), (*conn)->remoteAddr()};
}

}  // namespace tolm::onboarding
