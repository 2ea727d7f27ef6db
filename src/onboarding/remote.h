// Work on the server over the login: short POSIX shell scripts fed to "sh -s"
// that report through marker lines ("TV_NAME=value", ending with TV_END=1).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/stop.h"
#include "onboarding/sshconn.h"

namespace tolm::onboarding {

struct remoteOutput {
  std::string out;  // standard output and error together, the last 2,000 bytes
  status err;       // the session's failure, a non-zero exit, or the stop
};

// Runs `script` as the standard input of "sh -s" in a new session. On the
// stop signal the session is closed (the connection stays) and the error is
// "服务器长时间没有回应".
remoteOutput remoteRun(const stopSignal& stop, sshConn& conn, std::string_view script);

// The marker lines of `output`: lower-case name without "TV_" -> value; a later
// line wins.
std::map<std::string, std::string> markers(std::string_view output);

// The user name and uid on the server (markers "user", "uid"). Errors are
// userErrs: a password change is needed, or the shell cannot run commands.
result<std::map<std::string, std::string>> remoteCheck(const stopSignal& stop, sshConn& conn);

// What the authorize script changed on the server.
struct remoteAdd {
  bool added = false;     // the line was appended by this run
  bool madeDir = false;   // ~/.ssh was created by this run
  bool madeFile = false;  // authorized_keys was created by this run
  bool addedNewline = false;  // a line feed went before the line: the file had no final one
  bool touched() const { return added || madeDir || madeFile; }
};

// `text` in single quotes for sh, every ' written as '\''.
std::string shQuote(std::string_view text);

// Appends the authorized line to ~/.ssh/authorized_keys unless its key part
// (type and blob) is already there.
std::string authorizeScript(std::string_view authorizedLine);
// Removes the lines holding the key part, and what `made` says this run
// created when it is left empty; prints TV_CLEAN=1 or TV_LEFT=1.
std::string removeKeyScript(std::string_view keyPart, const remoteAdd& made);

struct authorizeOutcome {
  remoteAdd made;  // also filled on failure, for the undo
  status err;
};

// Runs authorizeScript and reads its markers.
authorizeOutcome authorizeKey(const stopSignal& stop, sshConn& conn,
                              std::string_view authorizedLine);

}  // namespace tolm::onboarding
