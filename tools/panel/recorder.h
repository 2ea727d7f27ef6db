// Recording while the panel is off: with the user's consent a small sh
// script (record.sh) goes into ~/.tolm-record on the server with one crontab
// line; cron runs it every minute and it appends one status line to
// ~/.tolm-record/status.log there, which it keeps to about a day. On the next
// connection the panel reads the lines it has not seen and adds them to the
// history. Removing it takes out exactly the crontab line and the folder, so
// the crontab reads as it did before.
//
// The calls below are sent to the session's "sh -s". They check every write
// before relying on it: a full disk leaves the crontab and the files as they
// were, and the reply says so.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "reading.h"

namespace tolmvps {

inline constexpr std::string_view kCronLine =
    "* * * * * /bin/sh \"$HOME/.tolm-record/record.sh\" >/dev/null 2>&1 # tolmvps record";

// Installs (or keeps) the script and the crontab line.
std::string recorderInstallCall();
// Removes them; nothing happens to a server without the script.
std::string recorderRemoveCall();
// The status lines from Unix time `after` on; the reply to ask for with
// kBacklogLimit.
inline constexpr std::size_t kBacklogLines = 2000;
inline constexpr std::size_t kBacklogLineMax = 400;
inline constexpr std::size_t kBacklogLimit = 1024 * 1024;
std::string recorderBacklogCall(long long after);

// The outcome of an install or remove call; an error is Chinese text.
tolm::status recorderOutcome(std::string_view reply);

// The samples of the backlog reply newer than `after`, oldest first. Rates
// come from consecutive lines at most a few minutes apart; broken lines (a
// full disk cuts one short) are skipped.
std::vector<sample> parseBacklog(std::string_view reply, long long after);

}  // namespace tolmvps
