// The single-instance lock: one running desktop per data folder.
//
// The lock is an flock on "instance.lock" in the data folder, so it goes with
// the process however the process ends. Its holder listens on a Unix socket in
// a folder only this user can reach ($XDG_RUNTIME_DIR, else /tmp/tolmvps-<uid>),
// named from a hash of the data folder; a later start asks it there to show
// its window. Requests from another user are refused (SO_PEERCRED).
//
// Thread safety: onShow() may be called from any thread; the callback runs on
// the lock's own listening thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "base/error.h"

namespace tolm::platform {

class singleInstance {
 public:
  // Takes the lock in `dir` (created when missing). When another process
  // holds it, sends that process one show request and answers an object whose
  // other() is true; it holds nothing. Errors: the folder or the lock file
  // cannot be made or locked.
  static result<std::unique_ptr<singleInstance>> claim(const std::filesystem::path& dir);

  // Ends the listening thread, removes the socket and releases the lock.
  ~singleInstance();
  singleInstance(const singleInstance&) = delete;
  singleInstance& operator=(const singleInstance&) = delete;

  // True when another process holds the lock.
  bool other() const;
  // `fn` is called once for every show request of a later start, on the
  // lock's own thread. Requests that came before are delivered as soon as it
  // is set. When onShow returns, the previous function no longer runs, so
  // onShow({}) before shutdown stops the calls; `fn` must not call onShow.
  // Does nothing when other() is true.
  void onShow(std::function<void()> fn);

  // The socket path for a data folder (for tests and diagnostics).
  static result<std::filesystem::path> socketPath(const std::filesystem::path& dir);

  struct impl;

 private:
  explicit singleInstance(std::unique_ptr<impl> i);
  std::unique_ptr<impl> impl_;
};

}  // namespace tolm::platform
