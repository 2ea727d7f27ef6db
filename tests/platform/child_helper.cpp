// Run by the platform tests.
//   platform_child_helper bind|plain PIDFILE
// starts a child, writes the pids of the processes that must die with us to
// PIDFILE and waits to be killed:
//   bind:  `sh` with a background `sleep` in its group, bound with bindChild;
//   plain: a lone `sleep`, started but not bound.
//   platform_child_helper protect TEXT
// prints the protected TEXT (several at once race to make the key).
//   platform_child_helper unprotect BLOB
// prints the plain text of BLOB, or the error on stderr.
//   platform_child_helper tty SCRIPT
// runs `sh -c SCRIPT` as a child and prints its output (run on a terminal).
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/platform.h"

using namespace tolm;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (std::string(argv[1]) == "protect") {
    auto blob = platform::protectSecret(argv[2]);
    if (!blob) return 1;
    std::printf("%s", blob->c_str());
    return 0;
  }
  if (std::string(argv[1]) == "unprotect") {
    auto plain = platform::unprotectSecret(argv[2]);
    if (!plain) {
      std::fprintf(stderr, "%s", plain.err().message.c_str());
      return 1;
    }
    std::printf("%s", plain->c_str());
    return 0;
  }
  if (std::string(argv[1]) == "tty") {
    auto cmd = platform::hiddenCmd(stopSignal(), "/bin/sh", {"-c", argv[2]});
    cmd.out = platform::outputTo::captured();
    auto c = platform::start(std::move(cmd));
    if (!c) return 1;
    c->wait();
    std::printf("[%s]", c->output().c_str());
    return 0;
  }
  bool bind = std::string(argv[1]) == "bind";
  auto out = std::make_shared<limitedBuf>();
  auto cmd = bind ? platform::hiddenCmd(stopSignal(), "/bin/sh",
                                        {"-c", "sleep 1000 & echo $!; exec sleep 1000"})
                  : platform::hiddenCmd(stopSignal(), "/bin/sleep", {"1000"});
  cmd.out = platform::outputTo::toBuffer(out);
  auto c = platform::start(std::move(cmd));
  if (!c) {
    std::fprintf(stderr, "%s\n", c.err().message.c_str());
    return 1;
  }
  std::string pids = std::to_string(c->pid());
  if (bind) {
    auto stop = platform::bindChild(*c);
    // The background sleep's pid is the child's first line.
    while (out->string().empty()) {
      if (c->waitFor(std::chrono::milliseconds(5))) return 1;
    }
    pids += " " + out->string();
  }
  if (!platform::writeFileAtomic(argv[2], pids + "\n")) return 1;
  for (;;) ::pause();
}
