// Fuzzes the configuration parse, host listing and the key text checks.
//
// The input is split on NUL bytes: the first part is the top file, the others
// are what Include words name (picked by the word), so includes are fuzzed
// without touching the file system. A small budget of included parses keeps
// one input from multiplying itself.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "ssh/config.h"
#include "ssh/path.h"

using namespace tolm::ssh;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
#ifdef _WIN32
  ::_putenv_s("USERPROFILE", "C:\\nonexistent\\fuzz-home");
#else
  ::setenv("HOME", "/nonexistent/fuzz-home", 1);
#endif
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> parts = tolm::splitOn(input, '\0');

  int budget = 4;
  const includeHandler include = [&](const std::string& pattern,
                                     const std::function<void(std::istream&)>& parse) {
    if (budget <= 0) return;
    --budget;
    std::istringstream in(parts[std::hash<std::string>{}(pattern) % parts.size()]);
    parse(in);
  };
  std::vector<sshBlock> blocks;
  std::istringstream top(parts.front());
  parseSSHConfigStream(top, "/fuzz/base", 0, blocks, include);

  for (const sshHost& h : hostsFromBlocks(blocks)) {
    if (h.Port < 1 || h.Port > 65535) __builtin_trap();
    if (!h.Identity.empty() && !isAbsolutePath(h.Identity)) __builtin_trap();
  }
  if (!blocks.empty()) {
    (void)matchesPatterns(blocks.front().patterns, parts.back());
    (void)first(parts.back(), "user", blocks);
  }
  (void)splitKV(tolm::trimSpace(parts.front()));
  (void)resolveIdentity(parts.back());
  (void)keyEncrypted(input);
  return 0;
}
