#include "monitor.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <iostream>

#include "ssh/config.h"

namespace tolmvps {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

sshTarget resolveAlias(const std::string& alias) {
  for (const auto& h : tolm::ssh::loadSSHHosts(tolm::ssh::sshConfigPath())) {
    if (h.Alias == alias) return {h.Hostname.empty() ? alias : h.Hostname, h.Port};
  }
  return {alias, 22};
}

bool tcpReachable(const std::string& host, int port, std::chrono::milliseconds bound) {
  asio::io_context io;
  tcp::resolver resolver(io);
  tcp::socket sock(io);
  asio::steady_timer timer(io, bound);
  bool connected = false;
  timer.async_wait([&](boost::system::error_code ec) {
    if (!ec) {
      resolver.cancel();
      sock.close();
    }
  });
  resolver.async_resolve(
      host, std::to_string(port), [&](boost::system::error_code ec, tcp::resolver::results_type r) {
        if (ec) {
          timer.cancel();
          return;
        }
        asio::async_connect(sock, r, [&](boost::system::error_code ec2, const tcp::endpoint&) {
          connected = !ec2;
          timer.cancel();
        });
      });
  io.run();
  return connected;
}

monitor::monitor(store& db) : db_(db), thread_([this] { run(); }) {}

monitor::~monitor() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void monitor::poke() {
  {
    std::lock_guard lk(mu_);
    poked_ = true;
  }
  cv_.notify_all();
}

void monitor::round() {
  for (const serverRow& s : db_.servers()) {
    {
      std::lock_guard lk(mu_);
      if (stopping_) return;
    }
    sshTarget t = resolveAlias(s.alias);
    if (t.host != s.host || t.port != s.port) (void)db_.setAddress(s.alias, t.host, t.port);
    bool up = tcpReachable(t.host, t.port, kConnectBound);
    if (up != s.online) {
      std::cout << "tolmvps: " << s.alias << (up ? " online" : " offline") << std::endl;
      (void)db_.setOnline(s.alias, up);
    }
  }
}

void monitor::run() {
  std::unique_lock lk(mu_);
  while (!stopping_) {
    poked_ = false;
    lk.unlock();
    round();
    lk.lock();
    cv_.wait_for(lk, kInterval, [this] { return stopping_ || poked_; });
  }
}

}  // namespace tolmvps
