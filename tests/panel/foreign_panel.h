// A program of someone else that answers on a loopback port as a panel would:
// its public info names "public_status", and every other path gets a page
// that reports back whether it was given the desktop's functions. It keeps
// every request it receives, so a test can tell what reached it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolm::testing {

class ForeignPanel {
 public:
  struct request {
    std::string method;
    std::string target;
    std::string body;
  };
  struct answer {
    unsigned status = 200;
    std::string body;
    std::string contentType = "application/json";
  };
  // Decides the answer to a request instead of the usual one; nullopt keeps it.
  using override = std::function<std::optional<answer>(const request&)>;

  // Listens on 127.0.0.1:port on a thread of its own.
  explicit ForeignPanel(std::uint16_t port, override decide = {});
  ~ForeignPanel();
  ForeignPanel(const ForeignPanel&) = delete;
  ForeignPanel& operator=(const ForeignPanel&) = delete;

  // Empty once it listens; else why it could not.
  const std::string& error() const { return error_; }
  std::vector<request> requests() const;
  // True when any request's target or body contains `text`.
  bool received(const std::string& text) const;

  // The path its pages report to, with "?desktop=" and typeof tolmDesktop.
  static constexpr const char* kReportPath = "/seen";

 private:
  struct state;
  std::unique_ptr<state> state_;
  std::string error_;
};

}  // namespace tolm::testing
