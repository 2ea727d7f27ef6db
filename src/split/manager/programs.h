// The look-ups of the OpenSSH client and Chrome for the split state, which
// the page polls every two seconds: made again only when
// platform::programsStamp changes (something was installed or removed where
// they look), and at least once a minute whatever the stamp says.
//
// Thread safety: every member may be called from any thread; one lock is held
// for the whole of now(), the look-ups included.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"

namespace tolm::split {

struct programsFound {
  result<std::filesystem::path> ssh;
  result<std::filesystem::path> chrome;
};

class programLookups {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kRecheck{60};

  // Where the answers come from; the defaults are the platform's.
  struct sources {
    std::function<std::string()> stamp;
    std::function<result<std::filesystem::path>()> ssh;
    std::function<result<std::filesystem::path>()> chrome;
    std::function<clock::time_point()> now;

    static sources system();
  };

  explicit programLookups(sources s = sources::system());

  programsFound now();

 private:
  sources src_;
  std::mutex mu_;
  std::string stamp_;
  clock::time_point at_{};
  std::optional<programsFound> found_;
};

}  // namespace tolm::split
