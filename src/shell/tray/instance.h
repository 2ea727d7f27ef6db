// Whether this start must end because another desktop already runs.
//
// The lock taken here lives until the process ends; a later start's request
// to show the window reaches the function given to onShowRequest().
#pragma once

#include <filesystem>
#include <functional>

#include "shell/start/config.h"

namespace tolm::shell {

// True when another instance holds the lock (it has been asked to show its
// window). False, with the lock kept for this process, when this is the only
// one; false as well when TOLM_ALLOW_MULTI is non-empty or the lock cannot be
// had at all, so the program then runs on its own.
bool alreadyRunning(const envLookup& env, const std::filesystem::path& dataDir);

// Sets what a later start's show request does. It runs on a thread of its
// own (queue the work on the UI thread); requests that came earlier are
// delivered when it is set. Once this returns the previous function is done:
// onShowRequest({}) before the window goes away stops the calls. Does nothing
// when no lock is held.
void onShowRequest(std::function<void()> fn);

}  // namespace tolm::shell
