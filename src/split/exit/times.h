// Every time constant of the exit runner, in one place.
//
// Two kinds: intervals (how long the runner waits between things it does)
// and limits (how long one attempt may take). A test may shorten the
// intervals with scaleExitTimesForTests(), so that back-off, re-checks and
// retries can be watched without waiting minutes; the limits always stay as
// they are, so a loaded test machine does not turn a slow start into a
// failure. Messages always name the unscaled values ("3 秒后重连").
//
// The hop client's own limits (15 seconds per request, 10 seconds per TLS
// handshake) are in net/limits.h.
#pragma once

#include <chrono>

namespace tolm::split {

using exitDuration = std::chrono::steady_clock::duration;

struct exitTimes {
  // Intervals.
  exitDuration gatePortRetry;  // a taken gate port is tried again after this
  exitDuration backoffFirst;   // the first delay after a failed try
  exitDuration backoffDouble;  // the back-off doubles while the delay is below this
  exitDuration longTry;        // a try that lasted longer resets the delay to backoffFirst
  exitDuration mismatchWait;   // the wait after an IP that is not allowed
  exitDuration recheck;        // the IP re-check of a verified forward
  exitDuration landingCheck;   // the test of the landing behind a verified forward
  // Limits.
  exitDuration forwardStart;   // ssh must listen within this
  exitDuration probeConnect;   // one connection try to ssh's port
  exitDuration probeInterval;  // between two of them
  exitDuration detectRound;    // all requests of one detection together
};

// The landing checks that fail in a row before the forward ends.
inline constexpr int kLandingFailuresToEnd = 2;
// ssh's own keep-alive and connect limits, in seconds, as its options take them.
inline constexpr int kSSHAliveInterval = 15;
inline constexpr int kSSHAliveCountMax = 3;
inline constexpr int kSSHConnectTimeout = 10;

// The constants as they are, whatever the test scale.
const exitTimes& exitTimeTable();

// How long an interval really lasts now: `d` divided by the test scale.
exitDuration scaledInterval(exitDuration d);
// How long the interval `which` of the table really lasts now: divided by
// its own test scale when it has one, else by the common one.
exitDuration scaledInterval(exitDuration exitTimes::*which);

// Divides every interval by `factor` (1 restores them) and drops the scales
// of single intervals. Tests only; call before any runner starts.
void scaleExitTimesForTests(int factor);
// Divides the interval `which` (the long try, the re-check or the landing
// check) by `factor` instead: the long try is measured against work that no
// scale shortens, and a test may need the re-check out of its way. Tests
// only.
void scaleExitTimeForTests(exitDuration exitTimes::*which, int factor);

}  // namespace tolm::split
