// The desktop's start routine. For now it reads the configuration and the
// command line only; the window comes later.
#include <iostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shell/cmdline.h"
#include "shell/config.h"

int main(int argc, char** argv) {
  namespace shell = tolm::shell;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  shell::loadedConfig loaded = shell::loadConfig(
      args, [](const char* name) { return tolm::platform::getEnv(name); },
      tolm::platform::dataDir());
  if (loaded.exitCode) {
    std::cerr << loaded.usage;
    return *loaded.exitCode;
  }
  // Until the window exists, a start shows what the program understands.
  std::cout << "Tolmbay 的窗口还没有做好，程序先退出。\n\n" << shell::usageText();
  return 0;
}
