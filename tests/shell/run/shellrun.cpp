// The Windows start routine with no flows behind it: what the tests start
// as the program, since the flows' libraries do not build for Windows yet.
#include <memory>

#include "platform/platform.h"
#include "shell/run/run_windows.h"

namespace {

class noFlows final : public tolm::shell::desktopFlows {
 public:
  void begin() override {}
  void shutdown() override {}
};

}  // namespace

int main() {
  return tolm::shell::runDesktop(
      tolm::shell::commandLineArgs(), [](const char* n) { return tolm::platform::getEnv(n); },
      [](tolm::shell::shellParts&) { return std::make_unique<noFlows>(); });
}
