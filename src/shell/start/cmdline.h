// The desktop's command line: one-dash (or two-dash) options, a value as the
// next argument or joined with "=", a boolean option alone meaning true.
// Parsing stops at the first argument that is not an option, or after "--".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tolm::shell {

struct commandLine {
  std::string url;          // -url
  std::string mode;         // -mode
  bool setup = false;       // -setup
  bool background = false;  // -background
};

struct parsedCommandLine {
  commandLine opts;
  // 0 after -h / -help, 2 for an unknown option or a malformed one; `usage`
  // is then the text for standard error (the problem first, then the usage).
  std::optional<int> exitCode;
  std::string usage;
};

// `args` are the arguments after the program name.
parsedCommandLine parseCommandLine(const std::vector<std::string>& args);

// The list of options with their help texts.
std::string usageText();

}  // namespace tolm::shell
