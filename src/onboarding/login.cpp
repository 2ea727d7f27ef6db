#include "onboarding/login.h"

#include <mutex>

#include "base/text.h"
#include "onboarding/userr.h"
#include "ssh/config.h"

namespace tolm::onboarding {

namespace {

using namespace std::chrono_literals;

// libssh asks this for a passphrase it was not given; no prompt, ever.
int refusePrompt(const char*, char*, size_t, int, int, void*) {
  return -1;
}

// What the server asked for during one login; the flags are set from the
// authentication steps and read when the outcome is explained.
struct authTrace {
  std::mutex mu;
  bool askedPassword = false;
  bool askedKbd = false;
  bool changeRequired = false;
  std::vector<std::string> tried{"none"};

  // Records that the server offered `method`; `flag` may be null.
  void note(bool authTrace::*flag, const char* method) {
    std::lock_guard lk(mu);
    if (flag != nullptr) this->*flag = true;
    tried.emplace_back(method);
  }
};

std::string unableText(const authTrace& t) {
  return "ssh: unable to authenticate, attempted methods [" + joinStrings(t.tried, " ") +
         "], no supported methods remain";
}

// Keyboard-interactive, answering every question with the password unless the
// prompt asks for a new one. Returns a libssh SSH_AUTH_* code.
int kbdInteractive(ssh_session s, std::string_view password, authTrace& trace) {
  int rc = ssh_userauth_kbdint(s, nullptr, nullptr);
  // Each round answers one set of questions; PAM may send a few empty ones.
  for (int round = 0; rc == SSH_AUTH_INFO && round < 8; ++round) {
    std::string prompt =
        std::string(ssh_userauth_kbdint_getname(s)) + " " + ssh_userauth_kbdint_getinstruction(s);
    const int n = ssh_userauth_kbdint_getnprompts(s);
    for (int i = 0; i < n; ++i) {
      char echo = 0;
      prompt += " ";
      prompt += ssh_userauth_kbdint_getprompt(s, static_cast<unsigned>(i), &echo);
    }
    if (pwChangePrompt(prompt)) {
      std::lock_guard lk(trace.mu);
      trace.changeRequired = true;
      return SSH_AUTH_DENIED;
    }
    const std::string answer(password);
    for (int i = 0; i < n; ++i) {
      if (ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), answer.c_str()) < 0) {
        return SSH_AUTH_ERROR;
      }
    }
    rc = ssh_userauth_kbdint(s, nullptr, nullptr);
  }
  return rc == SSH_AUTH_INFO ? SSH_AUTH_DENIED : rc;
}

// The error text for a password answered by a request to change it.
constexpr std::string_view kChangeRequest = "ssh: unexpected message type 60";

// A password attempt. libssh does not expect SSH_MSG_USERAUTH_PASSWD_CHANGEREQ
// (message 60) after a password: it drops the message as "rejected packet
// (type 60)", marks the session broken and would go on waiting for an answer
// the server never sends. So the attempt waits in short slices and looks at
// the session's error between them; a real answer ends a slice at once, so a
// slow server still has the whole login limit. SSH_AUTH_INFO stands for the
// change request.
int passwordAuth(sshConn& conn, std::string_view password, const stopSignal& deadline) {
  ssh_session s = conn.session();
  const std::string pw(password);
  conn.setTimeout(200ms);
  int rc = ssh_userauth_password(s, nullptr, pw.c_str());
  while (rc == SSH_AUTH_AGAIN && !deadline.stopped()) {
    if (ssh_get_error_code(s) == SSH_FATAL) {
      const bool change = std::string_view(ssh_get_error(s)).find("rejected packet (type 60)") !=
                          std::string_view::npos;
      rc = change ? SSH_AUTH_INFO : SSH_AUTH_ERROR;
      break;
    }
    rc = ssh_userauth_password(s, nullptr, pw.c_str());
  }
  conn.setTimeout(30s);
  return rc == SSH_AUTH_AGAIN ? SSH_AUTH_ERROR : rc;
}

// Runs the authentication; an empty result is success, else the error text.
std::optional<std::string> authenticate(sshConn& conn, const stopSignal& deadline,
                                        std::string_view password, ssh_key key, authTrace& trace) {
  ssh_session s = conn.session();
  int rc = ssh_userauth_none(s, nullptr);
  if (rc == SSH_AUTH_SUCCESS) return std::nullopt;
  if (rc == SSH_AUTH_ERROR) return "ssh: " + std::string(ssh_get_error(s));
  const int methods = ssh_userauth_list(s, nullptr);

  if (key != nullptr) {
    if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
      trace.note(nullptr, "publickey");
      rc = ssh_userauth_publickey(s, nullptr, key);
      if (rc == SSH_AUTH_SUCCESS) return std::nullopt;
      if (rc == SSH_AUTH_ERROR) return "ssh: " + std::string(ssh_get_error(s));
    }
    return unableText(trace);
  }

  if (methods & SSH_AUTH_METHOD_PASSWORD) {
    trace.note(&authTrace::askedPassword, "password");
    rc = passwordAuth(conn, password, deadline);
    if (rc == SSH_AUTH_SUCCESS) return std::nullopt;
    if (rc == SSH_AUTH_INFO) return std::string(kChangeRequest);
    if (rc == SSH_AUTH_ERROR) return "ssh: " + std::string(ssh_get_error(s));
  }
  if (methods & SSH_AUTH_METHOD_INTERACTIVE) {
    trace.note(&authTrace::askedKbd, "keyboard-interactive");
    rc = kbdInteractive(s, password, trace);
    if (rc == SSH_AUTH_SUCCESS) return std::nullopt;
    if (trace.changeRequired) return "ssh: password change required";
    if (rc == SSH_AUTH_ERROR) return "ssh: " + std::string(ssh_get_error(s));
  }
  return unableText(trace);
}

error loginErr(const std::string& text, const pendingSrv& srv, bool withKey,
               const authTrace& trace) {
  const std::string t = lowerAscii(text);
  if (t.find("host key mismatch") != std::string::npos) {
    return userErr("服务器的指纹在核对之后变了，已停止",
                   "可能连到了别人冒充的机器。请重新开始，并在服务商面板里核对指纹。");
  }
  if (trace.changeRequired || t.find("unexpected message type 60") != std::string::npos) {
    return userErr("这台服务器要求先修改密码才能登录",
                   "新买的服务器常这样。请先用服务商网页上的控制台（或 PowerShell 里 "
                   "ssh 用户名@IP）登录一次，按提示设好新密码，再用新密码接入。");
  }
  const bool unable = t.find("unable to authenticate") != std::string::npos;
  if (unable && withKey) {
    return userErr("服务器不接受这把私钥",
                   "请确认这把私钥就是这台服务器的，用户名也要对（AWS 的 Debian 是 "
                   "admin、Ubuntu 是 ubuntu，其他一般是 root）。");
  }
  if (unable && !trace.askedPassword && !trace.askedKbd) {
    return userErr("这台服务器不允许用密码登录",
                   "它只接受密钥登录。请在服务商的控制台里开启密码登录或重置密码；如果你手上"
                   "有它的私钥，返回修改，点「改用私钥登录」粘贴进来。");
  }
  if (!unable) return connErr(error(text), srv.in);
  std::string next = "请复制服务商给的密码再试一次（注意大小写，前后不要有空格）。";
  if (srv.in.User == "root") {
    next +=
        "如果确定密码没错，可能是这台服务器不允许 root 用密码登录（PermitRootLogin），"
        "请在服务商的控制台里开启，或换成服务商给的普通用户。";
  }
  return userErr("用户名或密码不对", next);
}

}  // namespace

bool pwChangePrompt(std::string_view text) {
  const std::string t = lowerAscii(text);
  for (std::string_view w :
       {"new password", "change your password", "password has expired", "password expired",
        "(current)", "current password", "must change", "change required"}) {
    if (t.find(w) != std::string::npos) return true;
  }
  return false;
}

result<privateKey> parseKey(std::string_view keyText, std::string_view passphrase) {
  std::string text = replaceAll(trimSpace(keyText), "\r\n", "\n");
  text.push_back('\n');
  if (passphrase.empty() && ssh::keyEncrypted(text)) return userErr("这把私钥有密码，请填私钥密码");
  ssh_key key = nullptr;
  const std::string pass(passphrase);
  const int rc = ssh_pki_import_privkey_base64(text.c_str(), pass.empty() ? nullptr : pass.c_str(),
                                               refusePrompt, nullptr, &key);
  if (rc == SSH_OK && key != nullptr) return privateKey(key);
  if (!passphrase.empty()) {
    return userErr("私钥或私钥密码不对", "请检查私钥密码，并确认私钥是完整复制的。");
  }
  if (std::string_view(text).starts_with("PuTTY-User-Key-File")) {
    return userErr("这是 PuTTY 格式的私钥（.ppk），用不了",
                   "请用 PuTTYgen 打开它，在菜单 Conversions 里选 Export OpenSSH key，"
                   "再复制导出的文件。");
  }
  return userErr("看不懂这把私钥",
                 "请把整个私钥文件复制进来，包括开头的 -----BEGIN 和结尾的 -----END "
                 "那两行。不要用 .pub 结尾的公钥文件。");
}

result<std::unique_ptr<sshConn>> dialOnce(const stopSignal& stop, const pendingSrv& srv,
                                          std::string_view password, std::string_view keyText,
                                          std::string_view passphrase) {
  privateKey key;
  if (!trimSpace(keyText).empty()) {
    result<privateKey> parsed = parseKey(keyText, passphrase);
    if (!parsed) return parsed.err();
    key = std::move(*parsed);
  }
  result<std::unique_ptr<tcpConn>> tcp = dialTCP(stop, srv.in.Host, srv.in.Port, 12s);
  if (!tcp) return connErr(tcp.err(), srv.in);

  const stopSignal deadline = stop.childFor(30s);
  authTrace trace;
  auto fail = [&](const std::string& text) {
    if (deadline.stopped()) return connErr(error("ssh: i/o timeout"), srv.in);
    return loginErr(text, srv, key != nullptr, trace);
  };
  result<std::unique_ptr<sshConn>> conn = sshHandshake(
      std::move(*tcp), {srv.in.Host, srv.in.Port, srv.in.User, srv.algos}, deadline, 30s);
  if (!conn) return fail(conn.err().message);
  result<ssh::sshPubKey> shown = (*conn)->serverKey();
  if (!shown || *shown != srv.key) return fail("ssh: handshake failed: host key mismatch");
  if (std::optional<std::string> bad = authenticate(**conn, deadline, password, key.get(), trace)) {
    return fail(*bad);
  }
  // The login is made. The connection outlives the add's stop signal: the
  // undo still uses it, and every later step has a limit of its own.
  (*conn)->unguard();
  (*conn)->setTimeout(60s);
  return std::move(*conn);
}

}  // namespace tolm::onboarding
