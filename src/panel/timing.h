// Every wait of the panel connection in one place. Tests shorten them with
// setTimingsForTests; the program never changes them.
#pragma once

#include <chrono>

namespace tolm::panel {

using namespace std::chrono_literals;

struct panelTimings {
  // Local panel.
  std::chrono::milliseconds respondsLimit = 2s;  // one readiness request
  std::chrono::milliseconds readyWait = 20s;     // a spawned panel must answer within this
  std::chrono::milliseconds readyPoll = 300ms;
  std::chrono::milliseconds panelStop = 5s;
  // Tunnel and desktop key.
  std::chrono::milliseconds tunnelReady = 25s;
  std::chrono::milliseconds tunnelPoll = 400ms;
  std::chrono::milliseconds tunnelRestart = 3s;
  std::chrono::milliseconds tunnelStop = 3s;
  std::chrono::milliseconds keyFetch = 20s;
  // Panel API.
  std::chrono::milliseconds apiRequest = 10s;
  std::chrono::milliseconds importRequest = 58s;
  std::chrono::milliseconds loginBackoff = 10min;
};

// The waits in force. Safe to call from any thread.
panelTimings timings();
// Replaces the waits; for tests only, before the code under test runs.
void setTimingsForTests(const panelTimings& t);

}  // namespace tolm::panel
