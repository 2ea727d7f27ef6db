// The time limits of the SOCKS5 hop, the HTTP client over it and the exit
// gate, in one place. The program uses them as they are; a test may shorten
// all of them at once with shortenNetLimitsForTests() before it starts any
// network work, so that a limit can be seen to work without a long wait.
#pragma once

#include <chrono>
#include <cstddef>

namespace tolm::split {

using netDuration = std::chrono::steady_clock::duration;

struct netLimits {
  netDuration hopConnect;    // TCP connect to the first hop
  netDuration hopSetup;      // the whole chain set-up after the connect
  netDuration tlsHandshake;  // one TLS handshake of the HTTP client
  netDuration request;       // one HTTP request, its body included
  netDuration gateGreeting;  // a browser's first bytes at the gate
};

// The limits in force. Safe from any thread.
const netLimits& limits();

// Divides every limit by `factor` (1 restores them). Tests only; call before
// any network work starts.
void shortenNetLimitsForTests(int factor);

// Buffer sizes of the gate: the bytes a relay reads at once, into a buffer
// of the relaying thread, and the read-ahead of a connection's first bytes,
// held until they are passed on.
inline constexpr std::size_t kRelayBuffer = 32 * 1024;
inline constexpr std::size_t kReadAhead = 4096;
// The largest status request head the gate reads.
inline constexpr std::size_t kStatusRequestLimit = 16 * 1024;

}  // namespace tolm::split
