// Looking for processes the program left behind.
#pragma once

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace tolm::testing {

// Orphans of the program become this process's children, so childrenNamed()
// sees what the program left behind.
inline void becomeSubreaper() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// The live processes (zombies have no command line) whose command line
// contains `word`, besides this one.
inline std::vector<int> processesMentioning(const std::string& word) {
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const int pid = std::stoi(name);
    if (pid == ::getpid()) continue;
    std::string all;
    try {
      std::ifstream in(e.path() / "cmdline", std::ios::binary);
      all.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      continue;  // it ended while being read
    }
    std::replace(all.begin(), all.end(), '\0', ' ');
    if (all.find(word) != std::string::npos) pids.push_back(pid);
  }
  return pids;
}

// How many live children of `parent` run the program `name`.
inline int childrenOf(int parent, const std::string& name) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename().string();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // pid (comm) state ppid ...; comm may hold spaces, so split at the last ')'.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != "Z" && stat.substr(open + 1, close - open - 1) == name) ++n;
  }
  return n;
}

}  // namespace tolm::testing
