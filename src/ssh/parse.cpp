// splitKV and the configuration parse.

#include <deque>
#include <fstream>

#include "base/text.h"
#include "platform/platform.h"
#include "ssh/config.h"
#include "ssh/path.h"

namespace tolm::ssh {
namespace {

// Reads the next line without its LF. False at the end of the input, and for a
// line longer than kMaxConfigLine, which ends the file.
bool readLine(std::istream& in, std::string& line) {
  line.clear();
  std::streambuf* sb = in.rdbuf();
  if (sb == nullptr) return false;
  bool any = false;
  for (;;) {
    const int c = sb->sbumpc();
    if (c == std::char_traits<char>::eof()) return any;
    if (c == '\n') return true;
    if (line.size() == kMaxConfigLine) return false;
    line.push_back(static_cast<char>(c));
    any = true;
  }
}

// One parse. A deque keeps the current and leading blocks in place while
// included files add blocks at both ends.
struct parseRun {
  std::deque<sshBlock> blocks;
  std::string base;
  const includeHandler& include;
};

void parseFile(parseRun& run, std::istream& in, int depth) {
  sshBlock* current = nullptr;
  sshBlock* leading = nullptr;
  bool inMatch = false;
  std::string line;
  while (readLine(in, line)) {
    const std::string_view t = trimSpace(stripBOM(line));
    if (t.empty() || t.front() == '#') continue;
    auto [key, value] = splitKV(t);
    if (key == "match") {
      current = nullptr;
      inMatch = true;
    } else if (key == "include") {
      if (depth > kMaxIncludeDepth) continue;
      for (const std::string& word : splitFields(value)) {
        std::string pattern = expandHome(word);
        if (!isAbsolutePath(pattern)) pattern = joinPath(run.base, pattern);
        run.include(pattern, [&](std::istream& f) { parseFile(run, f, depth + 1); });
      }
    } else if (key == "host") {
      run.blocks.push_back(sshBlock{splitFields(value), {}});
      current = &run.blocks.back();
      inMatch = false;
    } else if (!inMatch) {
      if (current == nullptr && leading == nullptr) {
        // Options before the first Host apply to every host and, as in
        // OpenSSH, win over everything read later.
        run.blocks.push_front(sshBlock{{"*"}, {}});
        leading = &run.blocks.front();
      }
      sshBlock* target = current != nullptr ? current : leading;
      target->opts[key].push_back(std::move(value));
    }
  }
}

// Include words through the system's glob, sorted like OpenSSH does.
void includeFiles(const std::string& pattern, const std::function<void(std::istream&)>& parse) {
  for (const fs::path& p : platform::globPaths(pattern)) {
    std::error_code ec;
    // A FIFO or device would block or never end; only plain files are read.
    if (!fs::is_regular_file(p, ec)) continue;
    std::ifstream f(p, std::ios::binary);
    if (f) parse(f);
  }
}

}  // namespace

std::pair<std::string, std::string> splitKV(std::string_view line) {
  const std::size_t i = line.find_first_of(" \t=");
  if (i == std::string_view::npos) return {lowerAscii(line), ""};
  std::string key = lowerAscii(line.substr(0, i));
  std::string_view v = line.substr(i);
  const std::size_t j = v.find_first_not_of(" \t=");
  v = j == std::string_view::npos ? std::string_view{} : trimSpace(v.substr(j));
  if (v.size() > 1 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return {std::move(key), std::string(v)};
}

void parseSSHConfigStream(std::istream& in, const fs::path& base, int depth,
                          std::vector<sshBlock>& blocks, const includeHandler& include) {
  parseRun run{std::deque<sshBlock>(std::make_move_iterator(blocks.begin()),
                                    std::make_move_iterator(blocks.end())),
               platform::genericUtf8(base), include};
  parseFile(run, in, depth);
  blocks.assign(std::make_move_iterator(run.blocks.begin()),
                std::make_move_iterator(run.blocks.end()));
}

void parseSSHConfig(const fs::path& path, const fs::path& base, int depth,
                    std::vector<sshBlock>& blocks) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;
  std::ifstream f(path, std::ios::binary);
  if (!f) return;
  parseSSHConfigStream(f, base, depth, blocks, includeFiles);
}

}  // namespace tolm::ssh
