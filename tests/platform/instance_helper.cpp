// Run by the single-instance tests.
//   platform_instance_helper DIR
// takes the lock in DIR. When another process holds it, prints "other" and
// ends. Otherwise prints "first", then "show" for every show request, and
// waits to be killed.
#include <unistd.h>

#include <cstdio>

#include "platform/instance.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto lock = tolm::platform::singleInstance::claim(argv[1]);
  if (!lock) {
    std::fprintf(stderr, "%s\n", lock.err().message.c_str());
    return 1;
  }
  if ((*lock)->other()) {
    std::printf("other\n");
    return 0;
  }
  (*lock)->onShow([] {
    std::printf("show\n");
    std::fflush(stdout);
  });
  std::printf("first\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
