// A login account that exists only inside the test's private namespace: a
// copy of /etc/passwd with one more line is bind-mounted over the real one.
// sshd reads passwd afresh for every connection, so the account can log in
// at once. Its password hash sits in the passwd line itself: the sandbox's
// shadow file has no line for it, and sshd then checks the passwd field.
//
// The home is a folder on the namespace's /run owned by the account, so it
// passes sshd's StrictModes checks.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "fixtures/private_namespace.h"
#include "fixtures/process.h"
#include "fixtures/sandbox.h"
#include "fixtures/temp_dir.h"

namespace tolm::testing {

class ExtraUser {
 public:
  ExtraUser(const Sandbox& sandbox, std::string name, std::string shell)
      : name_(std::move(name)),
        shell_(std::move(shell)),
        home_(sandbox.makeDir("home-")),
        files_(sandbox.makeDir("passwd-")) {}
  ~ExtraUser() {
    if (mounted_) umount2("/etc/passwd", MNT_DETACH);
  }
  ExtraUser(const ExtraUser&) = delete;
  ExtraUser& operator=(const ExtraUser&) = delete;

  ::testing::AssertionResult create() {
    // Mounting over /etc/passwd outside the namespace would change the machine.
    if (!insidePrivateNamespace()) return ::testing::AssertionFailure() << "not in the namespace";
    if (home_.path().empty() || files_.path().empty()) {
      return ::testing::AssertionFailure() << "cannot make folders";
    }
    if (getpwnam(name_.c_str()) != nullptr) {
      return ::testing::AssertionFailure() << name_ << " exists already";
    }
    uid_ = 20000;
    while (getpwuid(uid_) != nullptr) ++uid_;
    RunResult hash =
        run({"/usr/bin/openssl", "passwd", "-6", "-stdin"}, {.input = password() + "\n"});
    if (!hash.ok() || !hash.out.starts_with("$6$")) {
      return ::testing::AssertionFailure() << "openssl passwd failed: " << hash.err;
    }
    hash.out.erase(hash.out.find_last_not_of("\r\n") + 1);

    if (chown(home_.path().c_str(), uid_, uid_) != 0 || chmod(home_.path().c_str(), 0755) != 0) {
      return ::testing::AssertionFailure() << "cannot hand the home over: " << std::strerror(errno);
    }
    std::string lines = readFile("/etc/passwd");
    if (!lines.empty() && lines.back() != '\n') lines += '\n';
    lines += name_ + ":" + hash.out + ":" + std::to_string(uid_) + ":" + std::to_string(uid_) +
             "::" + home_.path().string() + ":" + shell_ + "\n";
    const std::filesystem::path copy = files_ / "passwd";
    if (!writeFile(copy, lines, 0644)) return ::testing::AssertionFailure() << "cannot write";
    if (mount(copy.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
      return ::testing::AssertionFailure() << "bind mount: " << std::strerror(errno);
    }
    mounted_ = true;
    const passwd* pw = getpwnam(name_.c_str());
    if (pw == nullptr || pw->pw_uid != uid_) {
      return ::testing::AssertionFailure() << name_ << " does not resolve after mounting";
    }
    return ::testing::AssertionSuccess();
  }

  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path authorizedKeys() const { return home() / ".ssh" / "authorized_keys"; }
  static std::string password() { return "extra-Pw-7d2c41"; }

  // ~/.ssh/authorized_keys of the account with `text`, owned by it as sshd wants.
  bool writeAuthorizedKeys(const std::string& text) const {
    const std::filesystem::path dir = home() / ".ssh";
    std::error_code ec;
    std::filesystem::create_directory(dir, ec);
    return !ec && chmod(dir.c_str(), 0700) == 0 && chown(dir.c_str(), uid_, uid_) == 0 &&
           writeFile(authorizedKeys(), text, 0600) &&
           chown(authorizedKeys().c_str(), uid_, uid_) == 0;
  }

 private:
  std::string name_;
  std::string shell_;
  uid_t uid_ = 0;
  TempDir home_;
  TempDir files_;
  bool mounted_ = false;
};

}  // namespace tolm::testing
