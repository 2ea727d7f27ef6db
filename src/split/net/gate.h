// exitGate: the local SOCKS5 port of one exit. It relays a browser's
// connection into the exit's verified chain only while a hop is published,
// and closes every other connection without a reply, so nothing ever leaves
// by another way. The same port answers the status request
// "GET /tolm/status?p=<profile folder>" with the exit's exitStatus. Once
// browsers pass through a hop whose forward is on this machine, one
// connection into the forward is kept open and greeted for the next of them
// where the system allows it (hopSpare), and closed with the hop.
//
// Thread safety: every member may be called from any thread at once. Each
// accepted connection is one coroutine on a strand of its own, owning its
// sockets until its relay is set up and handed to the system's relay thread;
// Cut() and Close() close connections by posting to those strands and
// cutting the gate's relays, so they return at once and the connections
// close right after.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "split/net/bufreader.h"
#include "split/net/exitstatus.h"
#include "split/net/hop.h"

namespace tolm::split {

class exitGate {
 public:
  using statusFn = std::function<exitStatus()>;
  using helloFn = std::function<void(const std::string& profile)>;

  // Starts accepting on `ln` at once; SOCKS connections are refused until
  // publish(). `status` and `onHello` are called from the connections'
  // threads, never with a lock of the gate held.
  // REQUIRES: `ln` is open and listening, bound to the loopback address, and
  // belongs to an io_context (any other listener is closed at once).
  exitGate(tcp::acceptor ln, statusFn status, helloFn onHello);
  // Close().
  ~exitGate();
  exitGate(const exitGate&) = delete;
  exitGate& operator=(const exitGate&) = delete;

  // Stores the verified chain; from now on SOCKS connections pass through it.
  // A null hop refuses like Cut() without closing anything.
  void publish(std::shared_ptr<const socksHop> hop);
  // The chain in use, or null while refusing.
  std::shared_ptr<const socksHop> upstream() const;

  // Refuses new SOCKS connections and closes every open connection, relays
  // and greetings alike, browser side and upstream side.
  void Cut();
  // Closes the listener, so that the port is free when this returns, then
  // Cut(). After Close() neither `status` nor `onHello` is called again;
  // Close() waits for a call in progress, so it must not be called while
  // holding a lock that they take. A closed gate is not reopened.
  void Close();

  // Why the listener cannot take connections now (out of descriptors,
  // buffers or memory), or nothing while it can. The gate keeps trying on
  // its own and clears this with the next accepted connection.
  std::optional<error> acceptTrouble() const;

  // Accepted connections that have not ended yet.
  std::size_t openConnections() const;

  struct core;

 private:
  std::shared_ptr<core> core_;
};

std::unique_ptr<exitGate> newExitGate(tcp::acceptor ln, exitGate::statusFn status,
                                      exitGate::helloFn onHello);

// Reads a SOCKS5 greeting from the first byte (the version) on: the count of
// methods, then the methods. Accepted only when it offers 00.
//   Errors: the read error; "不支持的认证方式".
asio::awaitable<status> readSocksGreeting(bufferedReader& r, ioLimit limit);

}  // namespace tolm::split
