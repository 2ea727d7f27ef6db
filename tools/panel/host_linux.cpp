#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "host.h"

namespace tolmvps {

std::string hostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

void ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

void privateNewFiles() { ::umask(077); }

}  // namespace tolmvps
