// tolmvps: a small stand-in of the web panel for the desktop program. It
// honours the panel's command line, files, requests and page contract, and
// keeps its state in SQLite.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <ctime>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "alerts.h"
#include "app.h"
#include "auth.h"
#include "history.h"
#include "host.h"
#include "monitor.h"
#include "options.h"
#include "platform/platform.h"
#include "server.h"
#include "store.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

int main(int argc, char** argv) {
  tolmvps::ignoreBrokenPipes();
  tolmvps::privateNewFiles();
  auto opts = tolmvps::parseOptions(tolm::platform::programArgs(argc, argv));
  tolmvps::scrubSecrets(argc, argv);
  if (!opts) {
    std::cerr << "tolmvps: " << opts.err().message << std::endl;
    return 2;
  }
  auto db = tolmvps::store::open(opts->db);
  if (!db) {
    std::cerr << "tolmvps: " << db.err().message << std::endl;
    return 1;
  }
  if (opts->adminPass && !(*db)->adminHash()) {
    if (auto st = (*db)->setAdminHash(tolmvps::hashPassword(*opts->adminPass)); !st) {
      std::cerr << "tolmvps: " << st.err().message << std::endl;
      return 1;
    }
    std::cout << "tolmvps: admin password set" << std::endl;
  }

  asio::io_context io;
  tcp::acceptor acceptor(io);
  // Before the port answers: whoever sees it answer may signal us at once.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](boost::system::error_code, int sig) {
    std::cout << "tolmvps: signal " << sig << ", stopping" << std::endl;
    acceptor.close();
    io.stop();
  });
  boost::system::error_code ec;
  tcp::endpoint ep(asio::ip::make_address(opts->host, ec), opts->port);
  if (!ec) acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::cerr << "tolmvps: listen on " << opts->host << ":" << opts->port << ": " << ec.message()
              << std::endl;
    return 1;
  }

  auto hist = tolmvps::history::open(opts->db);
  if (!hist) {
    std::cerr << "tolmvps: " << hist.err().message << std::endl;
    return 1;
  }
  auto rules = tolmvps::alerts::open(opts->db);
  if (!rules) {
    std::cerr << "tolmvps: " << rules.err().message << std::endl;
    return 1;
  }
  std::unique_ptr<tolmvps::monitor> mon;
  if (opts->sshMonitor || opts->selfWatch) {
    mon = std::make_unique<tolmvps::monitor>(**db, **hist,
                                             tolmvps::monitorOptions{.self = opts->selfWatch});
    mon->onLook([&al = **rules](const tolmvps::serverState& s) {
      al.check(s, static_cast<long long>(std::time(nullptr)));
    });
  }
  tolmvps::app handler(**db, **hist, mon ? rules->get() : nullptr, opts->desktopKeyFile, mon.get(),
                       opts->port);

  // After the handler: destroyed first, it waits for a hash still running.
  asio::thread_pool slow(2);
  asio::co_spawn(io, tolmvps::serve(acceptor, handler, slow), asio::detached);
  std::cout << "tolmvps: listening on " << opts->host << ":" << opts->port
            << (opts->sshMonitor ? ", ssh monitor on" : "") << (opts->tunnels ? ", tunnels on" : "")
            << std::endl;

  std::vector<std::thread> pool;
  for (int i = 0; i < 3; ++i) pool.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : pool) t.join();
  mon.reset();
  std::cout << "tolmvps: stopped" << std::endl;
  return 0;
}
