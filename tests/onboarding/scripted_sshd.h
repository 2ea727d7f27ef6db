// A one-connection SSH server on 127.0.0.1 whose authentication answers follow
// a script: the server behaviours that a real sshd shows only with special
// accounts or PAM set-ups (expired passwords, password-change requests).
#pragma once

#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "fixtures/wait.h"

namespace tolm::testing {

struct authScript {
  // The methods every failure offers.
  int methods = SSH_AUTH_METHOD_PASSWORD;
  // Non-empty: a password request is answered with a password-change request
  // carrying this prompt.
  std::string changePrompt;
  // Non-empty: keyboard-interactive gets one round of one question.
  std::string kbdName, kbdInstruction, kbdPrompt;
};

class ScriptedSshd {
 public:
  explicit ScriptedSshd(authScript script) : script_(std::move(script)) {}
  ~ScriptedSshd() {
    stopping_ = true;
    {
      std::lock_guard lk(mu_);
      if (sessionFd_ >= 0) ::shutdown(sessionFd_, SHUT_RDWR);
    }
    if (thread_.joinable()) thread_.join();
    if (bind_ != nullptr) ssh_bind_free(bind_);
    if (key_ != nullptr) ssh_key_free(key_);
  }
  ScriptedSshd(const ScriptedSshd&) = delete;
  ScriptedSshd& operator=(const ScriptedSshd&) = delete;

  ::testing::AssertionResult start() {
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key_) != SSH_OK) {
      return ::testing::AssertionFailure() << "host key generation failed";
    }
    bind_ = ssh_bind_new();
    unsigned int anyPort = 0;
    if (ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1") != SSH_OK ||
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDPORT, &anyPort) != SSH_OK ||
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_IMPORT_KEY, key_) != SSH_OK) {
      return ::testing::AssertionFailure() << "bind options: " << ssh_get_error(bind_);
    }
    // The bind now owns the key; keep our own copy of its public part.
    const ssh_key owned = key_;
    key_ = nullptr;
    if (ssh_pki_export_privkey_to_pubkey(owned, &key_) != SSH_OK) {
      return ::testing::AssertionFailure() << "public key export failed";
    }
    if (ssh_bind_listen(bind_) != SSH_OK) {
      return ::testing::AssertionFailure() << "listen: " << ssh_get_error(bind_);
    }
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(ssh_bind_get_fd(bind_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return ::testing::AssertionFailure() << "getsockname failed";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
    return ::testing::AssertionSuccess();
  }

  int port() const { return port_; }
  // The host key's public part.
  ssh_key hostKey() const { return key_; }

  // True once the client has gone and the server has finished, within `bound`.
  bool waitDone(std::chrono::milliseconds bound = std::chrono::seconds(20)) const {
    return eventually([this] { return done_.load(); }, bound);
  }
  int authRequests() const { return authRequests_; }
  int changeRequestsSent() const { return changeRequests_; }
  int kbdRoundsSent() const { return kbdRounds_; }

 private:
  void serve() {
    ssh_session s = accepted();
    if (s != nullptr) {
      while (!stopping_) {
        ssh_message m = ssh_message_get(s);
        if (m == nullptr) break;
        answer(m);
        ssh_message_free(m);
      }
      {
        std::lock_guard lk(mu_);
        sessionFd_ = -1;
      }
      ssh_disconnect(s);
      ssh_free(s);
    }
    done_ = true;
  }

  // The one client's session after its key exchange, or null.
  ssh_session accepted() {
    pollfd p{ssh_bind_get_fd(bind_), POLLIN, 0};
    // A short poll so that a test that never connects still ends.
    while (!stopping_) {
      const int r = ::poll(&p, 1, 50);
      if (r > 0) break;
      if (r < 0 && errno != EINTR) return nullptr;
    }
    if (stopping_) return nullptr;
    ssh_session s = ssh_new();
    long limit = 20;
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &limit);
    if (ssh_bind_accept(bind_, s) != SSH_OK || ssh_handle_key_exchange(s) != SSH_OK) {
      ssh_free(s);
      return nullptr;
    }
    std::lock_guard lk(mu_);
    sessionFd_ = ssh_get_fd(s);
    return s;
  }

  void answer(ssh_message m) {
    if (ssh_message_type(m) != SSH_REQUEST_AUTH) {
      ssh_message_reply_default(m);
      return;
    }
    ++authRequests_;
    const int method = ssh_message_subtype(m);
    if (method == SSH_AUTH_METHOD_PASSWORD && !script_.changePrompt.empty()) {
      // SSH_MSG_USERAUTH_PASSWD_CHANGEREQ shares number 60 with PK_OK, and
      // both carry two strings: the prompt and a language tag.
      ssh_string prompt = ssh_string_from_char(script_.changePrompt.c_str());
      ssh_string language = ssh_string_from_char("");
      if (ssh_message_auth_reply_pk_ok(m, prompt, language) == SSH_OK) ++changeRequests_;
      ssh_string_free(prompt);
      ssh_string_free(language);
      return;
    }
    if (method == SSH_AUTH_METHOD_INTERACTIVE && !ssh_message_auth_kbdint_is_response(m) &&
        !script_.kbdPrompt.empty()) {
      const char* prompts[] = {script_.kbdPrompt.c_str()};
      char echo[] = {0};
      if (ssh_message_auth_interactive_request(m, script_.kbdName.c_str(),
                                               script_.kbdInstruction.c_str(), 1, prompts,
                                               echo) == SSH_OK) {
        ++kbdRounds_;
      }
      return;
    }
    ssh_message_auth_set_methods(m, script_.methods);
    ssh_message_reply_default(m);
  }

  authScript script_;
  ssh_bind bind_ = nullptr;
  ssh_key key_ = nullptr;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> done_{false};
  std::atomic<int> authRequests_{0};
  std::atomic<int> changeRequests_{0};
  std::atomic<int> kbdRounds_{0};
  std::mutex mu_;
  int sessionFd_ = -1;
};

}  // namespace tolm::testing
