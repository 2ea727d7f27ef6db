#include "onboarding/remote.h"

#include <libssh/libssh.h>

#include <algorithm>

#include "base/limitedbuf.h"
#include "base/text.h"
#include "onboarding/login.h"
#include "onboarding/userr.h"

namespace tolm::onboarding {

namespace {

using namespace std::chrono_literals;

// libssh cannot be woken from another thread, so reads wait in slices of this
// length and the stop signal is looked at between them.
constexpr int kSliceMs = 200;

struct channelCloser {
  void operator()(ssh_channel c) const {
    ssh_channel_close(c);
    ssh_channel_free(c);
  }
};
using channelPtr = std::unique_ptr<std::remove_pointer_t<ssh_channel>, channelCloser>;

bool startsWith1(const std::map<std::string, std::string>& m, const std::string& name) {
  auto it = m.find(name);
  return it != m.end() && it->second.starts_with('1');
}

// Bounds libssh's own waits (opening the session, writing) by the stop's deadline.
void boundWaits(sshConn& conn, const stopSignal& stop) {
  std::chrono::seconds limit = 60s;
  if (auto left = stop.remaining()) {
    limit = std::min(limit, std::chrono::duration_cast<std::chrono::seconds>(*left) + 1s);
  }
  conn.setTimeout(limit);
}

}  // namespace

remoteOutput remoteRun(const stopSignal& stop, sshConn& conn, std::string_view script) {
  limitedBuf buf;
  auto failed = [&](std::string text) {
    return remoteOutput{buf.string(), error(std::move(text))};
  };
  boundWaits(conn, stop);
  ssh_session s = conn.session();
  channelPtr ch(ssh_channel_new(s));
  if (!ch) return failed("ssh: " + conn.lastError());
  if (ssh_channel_open_session(ch.get()) != SSH_OK) {
    return failed("ssh: cannot open a session: " + conn.lastError());
  }
  if (ssh_channel_request_exec(ch.get(), "sh -s") != SSH_OK) {
    return failed("ssh: cannot start the command: " + conn.lastError());
  }
  for (std::size_t done = 0; done < script.size();) {
    const int n = ssh_channel_write(ch.get(), script.data() + done,
                                    static_cast<uint32_t>(script.size() - done));
    if (n <= 0) return failed("ssh: cannot send the script: " + conn.lastError());
    done += static_cast<std::size_t>(n);
  }
  ssh_channel_send_eof(ch.get());

  char chunk[4096];
  for (;;) {
    if (stop.stopped()) return failed("服务器长时间没有回应");
    const int n = ssh_channel_read_timeout(ch.get(), chunk, sizeof chunk, 0, kSliceMs);
    if (n == SSH_ERROR) return failed("ssh: " + conn.lastError());
    if (n > 0) buf.write(std::string_view(chunk, static_cast<std::size_t>(n)));
    int e = 0;
    while ((e = ssh_channel_read_nonblocking(ch.get(), chunk, sizeof chunk, 1)) > 0) {
      buf.write(std::string_view(chunk, static_cast<std::size_t>(e)));
    }
    if (n == 0 && ssh_channel_is_eof(ch.get())) break;
  }
  const int code = ssh_channel_get_exit_status(ch.get());
  if (code == 0) return remoteOutput{buf.string(), {}};
  if (code < 0) return failed("ssh: the command ended without an exit status");
  return failed("Process exited with status " + std::to_string(code));
}

std::map<std::string, std::string> markers(std::string_view output) {
  std::map<std::string, std::string> out;
  for (const std::string& raw : splitOn(output, '\n')) {
    const std::string_view line = trimSpace(raw);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, eq);
    if (!name.starts_with("TV_")) continue;
    out[lowerAscii(name.substr(3))] = std::string(line.substr(eq + 1));
  }
  return out;
}

result<std::map<std::string, std::string>> remoteCheck(const stopSignal& stop, sshConn& conn) {
  const remoteOutput r = remoteRun(stop, conn,
                                   "echo \"TV_USER=$(id -un 2>/dev/null)\"\n"
                                   "echo \"TV_UID=$(id -u 2>/dev/null)\"\n"
                                   "echo TV_END=1\n");
  if (pwChangePrompt(r.out)) {
    return userErr("这台服务器要求先修改密码才能登录",
                   "新买的服务器常这样。请先用服务商网页上的控制台（或 PowerShell 里 "
                   "ssh 用户名@IP）登录一次，按提示设好新密码，再用新密码接入。");
  }
  std::map<std::string, std::string> m = markers(r.out);
  if (startsWith1(m, "end")) return m;
  const bool silent = !r.err && r.err.err().message.find("没有回应") != std::string::npos;
  return userErr(
      silent ? "登录成功了，但服务器长时间没有回应" : "登录成功了，但服务器上执行命令失败",
      "这个用户可能不能登录 shell（例如被设成了 nologin），或者服务器不是 "
      "Linux。请换 root 或服务商给的默认用户再试。");
}

std::string shQuote(std::string_view text) {
  return "'" + replaceAll(text, "'", "'\\''") + "'";
}

namespace {

// The first two fields of an authorized line: its key part.
std::string keyPartOf(std::string_view line) {
  const std::vector<std::string> f = splitFields(line);
  if (f.size() < 2) return std::string(trimSpace(line));
  return f[0] + " " + f[1];
}

}  // namespace

std::string authorizeScript(std::string_view authorizedLine) {
  std::string s;
  s += "line=" + shQuote(authorizedLine) + "\n";
  s += "part=" + shQuote(keyPartOf(authorizedLine)) + "\n";
  s += R"sh(d="$HOME/.ssh"
f="$d/authorized_keys"
if [ ! -d "$d" ]; then
  (umask 077 && mkdir "$d") || { echo TV_ERR=mkdir; exit 0; }
  echo TV_MADE_DIR=1
fi
if [ ! -e "$f" ]; then
  (umask 077 && : > "$f") || { echo TV_ERR=create; exit 0; }
  echo TV_MADE_FILE=1
fi
if grep -qF -- "$part" "$f" 2>/dev/null; then
  echo TV_HAD=1
  echo TV_END=1
  exit 0
fi
if [ ! -w "$f" ]; then
  echo TV_ERR=readonly
  exit 0
fi
# A last line without its line feed gets one first; the undo takes it back.
lead=
if [ -s "$f" ] && [ -n "$(tail -c 1 "$f")" ]; then
  lead='\n'
  echo TV_ADDED_LF=1
fi
printf "$lead%s\n" "$line" >> "$f" || { echo TV_ERR=write; exit 0; }
if ! grep -qF -- "$part" "$f" 2>/dev/null; then
  echo TV_ERR=write
  exit 0
fi
echo TV_ADDED=1
echo TV_END=1
)sh";
  return s;
}

std::string removeKeyScript(std::string_view keyPart, const remoteAdd& made) {
  std::string s;
  s += "part=" + shQuote(keyPart) + "\n";
  s += std::string("lf=") + (made.addedNewline ? "1" : "0") + "\n";
  s += R"sh(d="$HOME/.ssh"
f="$d/authorized_keys"
t="$f.tolmvps-tmp"
made_t=0
set -f
# True when $v, the output of wc, is a count; leaves the bare number in it.
tv_num() {
  v=${v##* }
  case $v in '' | *[!0-9]*) return 1 ;; esac
}
# Writes the file without the key's lines into $t, checks that copy
# completely, and only then renames it over the file. Any failed or doubtful
# step returns non-zero with the file untouched. Every status is looked at:
# a failed redirection gives 1, the same as grep finding nothing.
tv_cut() {
  [ -f "$f" ] && [ ! -L "$f" ] || return 1
  set -- $(ls -ln "$f") || return 1
  # Another link to the file would keep the key after the rename.
  [ "$2" = 1 ] || return 1
  fmode=${1%"${1#??????????}"} fown=$3 fgrp=$4
  rm -f "$t" 2>/dev/null
  [ ! -e "$t" ] && [ ! -L "$t" ] || return 1
  (umask 077 && set -C && : > "$t") 2>/dev/null || return 1
  made_t=1
  # The copy takes the file's mode; an owner it cannot take is a doubt.
  cp -p "$f" "$t" 2>/dev/null || return 1
  set -- $(ls -ln "$t") || return 1
  [ "${1%"${1#??????????}"}" = "$fmode" ] && [ "$3" = "$fown" ] && [ "$4" = "$fgrp" ] || return 1

  grep -vF -- "$part" "$f" > "$t" 2>/dev/null
  rc=$?
  [ "$rc" -eq 0 ] || [ "$rc" -eq 1 ] || return 1
  v=$(wc -c < "$f") && tv_num || return 1
  n=$v
  v=$(grep -F -- "$part" "$f" 2>/dev/null | wc -c) && tv_num || return 1
  r=$v
  v=$(grep -vF -- "$part" "$f" 2>/dev/null | wc -l) && tv_num || return 1
  kept=$v
  [ -n "$(tail -c 1 "$f")" ] && end=0 || end=1
  tail -n 1 "$f" | grep -qF -- "$part" && last=1 || last=0
  # grep ends every line it writes with a line feed.
  g=$((n + 1 - end - r))
  v=$(wc -c < "$t") && tv_num && [ "$v" = "$g" ] || return 1

  # Drop that line feed where the file had none, and the one the authorize
  # step put before its line at the end.
  cut=0
  [ "$last" = 1 ] && [ "$lf" = 1 ] && cut=1
  [ "$last" = 0 ] && [ "$end" = 0 ] && cut=1
  [ "$g" -gt 0 ] || cut=0
  if [ "$cut" = 1 ]; then
    [ -z "$(tail -c 1 "$t")" ] || return 1
    dd if=/dev/null of="$t" bs=1 seek=$((g - 1)) 2>/dev/null || return 1
  fi
  v=$(wc -c < "$t") && tv_num && [ "$v" = "$((g - cut))" ] || return 1
  v=$(wc -l < "$t") && tv_num && [ "$v" = "$((kept - cut))" ] || return 1
  grep -qF -- "$part" "$t" 2>/dev/null
  [ "$?" -eq 1 ] || return 1
  mv -f "$t" "$f" 2>/dev/null || return 1
  made_t=0
}
if [ -f "$f" ] && grep -qF -- "$part" "$f" 2>/dev/null; then
  tv_cut
  if [ "$made_t" = 1 ]; then rm -f "$t"; fi
fi
)sh";
  if (made.madeFile) s += "if [ -f \"$f\" ] && [ ! -s \"$f\" ]; then rm -f \"$f\"; fi\n";
  if (made.madeDir) s += "rmdir \"$d\" 2>/dev/null\n";
  s += R"sh(if [ ! -e "$f" ] && [ ! -L "$f" ]; then
  echo TV_CLEAN=1
else
  grep -qF -- "$part" "$f" 2>/dev/null
  if [ "$?" -eq 1 ]; then echo TV_CLEAN=1; else echo TV_LEFT=1; fi
fi
echo TV_END=1
)sh";
  return s;
}

authorizeOutcome authorizeKey(const stopSignal& stop, sshConn& conn,
                              std::string_view authorizedLine) {
  const remoteOutput r = remoteRun(stop, conn, authorizeScript(authorizedLine));
  const std::map<std::string, std::string> m = markers(r.out);
  authorizeOutcome o;
  o.made.added = startsWith1(m, "added");
  o.made.madeDir = startsWith1(m, "made_dir");
  o.made.madeFile = startsWith1(m, "made_file");
  o.made.addedNewline = startsWith1(m, "added_lf");
  auto err = m.find("err");
  if (err != m.end() && !err->second.empty()) {
    if (err->second == "readonly" || err->second == "write") {
      o.err = userErr("服务器上的 ~/.ssh/authorized_keys 不能写入",
                      "它可能被设成了只读（例如 chattr +i），或者硬盘满了。请登录服务器检查这个"
                      "文件（lsattr ~/.ssh/authorized_keys、df -h），处理好后再接入。");
    } else {
      o.err = userErr("没法在服务器上创建 ~/.ssh 目录",
                      "这个用户的主目录可能不能写入。请换 root 或服务商给的默认用户再试。");
    }
    return o;
  }
  if (startsWith1(m, "end")) return o;
  // Unknown how far it got: the undo must try to remove the key.
  o.made.added = true;
  o.err = userErr("服务器没有按预期执行添加公钥的命令", "请换 root 或服务商给的默认用户再试。");
  return o;
}

}  // namespace tolm::onboarding
