/*
 * Keeps a shell child process open and exchanges calls and replies with it over its pipes. open
 * starts the child and sends the prelude through ask, so a session it returns has already answered
 * once. Each ask writes a call and reads up to the end line; anything else goes to finish, which
 * fills in the reason and kills the child.
 */
#include "session.h"

#include "scripts.h"

#include "ssh/errhint.h"

namespace tolmvps {

std::vector<std::string> sshShellCommand(const std::string& alias) {
  return {"ssh",
          "-T",
          "-o", "BatchMode=yes",
          "-o", "ConnectTimeout=10",
          "-o", "ServerAliveInterval=10",
          "-o", "ServerAliveCountMax=3",
          "-o", "ControlMaster=no",
          "-o", "ControlPath=none",
          "-o", "ClearAllForwardings=yes",
          "-o", "RequestTTY=no",
          "--",
          alias,
          "sh -s"};
}

bool validAlias(const std::string& alias) {
  // A leading '-' could be read as an option.
  if (alias.empty() || alias.size() > 255 || alias[0] == '-') return false;
  // As unsigned char, UTF-8 bytes from 0x80 up pass; as signed values they would fall below the
  // space and be refused.
  for (unsigned char c : alias)
    if (c <= ' ' || c == 0x7f || c == '\'' || c == '"' || c == '\\') return false;
  return true;
}

std::string lastLine(const std::string& text) {
  // For "a\nb\r\n" end is 2, the b, and the search back from there finds the newline at 1, so the
  // result is "b".
  std::size_t end = text.find_last_not_of("\r\n\t ");
  if (end == std::string::npos) return {};
  std::size_t start = text.find_last_of('\n', end);
  start = start == std::string::npos ? 0 : start + 1;
  return text.substr(start, end - start + 1);
}

tolm::result<session> session::open(const std::vector<std::string>& argv,
                                    std::chrono::milliseconds bound, offlineWhy& why,
                                    const tolm::stopSignal& stop) {
  auto p = proc::start(argv, {"LC_ALL=C"});
  if (!p) {
    why = {"无法启动 ssh", p.err().message};
    return p.err();
  }
  session s;
  s.p_ = std::move(*p);
  // Registered before the first ask, so a stop can also cut short the wait for the prelude.
  s.cut_ = stop.onStop(s.p_.killer());
  if (!s.ask(sessionPrelude(), bound, why)) return tolm::error(why.reason);
  return s;
}

std::optional<std::string> session::ask(std::string_view call, std::chrono::milliseconds bound,
                                        offlineWhy& why, std::size_t limit) {
  // The write and the read share one deadline. A failed write is treated as end of file, so finish
  // can report the child's own error output.
  auto deadline = clock::now() + bound;
  std::string got;
  proc::readEnd end = p_.write(call, deadline)
                          ? p_.readUntil(kEndLine, limit, deadline, got)
                          : proc::readEnd::eof;
  return finish(end, std::move(got), bound, limit, why);
}

std::optional<std::string> session::finish(proc::readEnd end, std::string got,
                                           std::chrono::milliseconds bound, std::size_t limit,
                                           offlineWhy& why) {
  if (end == proc::readEnd::ok) return got;
  long long secs = std::chrono::duration_cast<std::chrono::seconds>(bound).count();
  if (end == proc::readEnd::timeout) {
    why = {"服务器 " + std::to_string(secs) + " 秒内没有回应", lastLine(p_.errTail())};
  } else if (end == proc::readEnd::overflow) {
    why = {"服务器返回的数据太多（超过 " + std::to_string(limit / 1024) + " KB），已断开",
           ""};
  } else {
    p_.waitEnd(std::chrono::milliseconds(500));
    std::string detail = lastLine(p_.errTail());
    auto hint = tolm::ssh::explainError(detail);
    why = {hint.title.empty() ? "连接中断了" : hint.title, detail};
  }
  // A late reply to this call could otherwise be taken for the answer to the next one.
  p_.kill();
  return std::nullopt;
}

}  // namespace tolmvps
