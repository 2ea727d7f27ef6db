/*
 * Composes the host block for a new server and edits the configuration as plain text, leaving all
 * other bytes alone. hostBlock writes the block with LF, and both insertHostBlock and
 * removeHostBlock convert it to the file's line ends. An undo therefore has to pass the same block
 * string that was inserted.
 */
#include "onboarding/hostblock.h"

#include <ctime>

#include "base/text.h"
#include "platform/platform.h"
#include "ssh/config.h"

namespace tolm::onboarding {

namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

std::string withLineEnd(std::string_view block, std::string_view eol) {
  return eol == "\n" ? std::string(block) : replaceAll(block, "\n", eol);
}

// Where the block goes: the first line whose keyword is `host` or `match`,
// or above the comment lines right on top of it, which belong to that block
// (so that an earlier block of ours keeps its comment); npos when none.
std::size_t insertionPoint(std::string_view text) {
  std::size_t start = 0;
  std::size_t comments = std::string_view::npos;  // start of the comment run above
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trimSpace(text.substr(start, end - start));
    if (line.starts_with('#')) {
      // Only the first line of a comment run is kept, so the block goes above the whole run.
      if (comments == std::string_view::npos) comments = start;
    } else if (!line.empty()) {
      const std::string keyword = ssh::splitKV(line).first;
      if (keyword == "host" || keyword == "match") {
        return comments == std::string_view::npos ? start : comments;
      }
      comments = std::string_view::npos;
    } else {
      // An empty line ends the run: a comment separated from the Host line by a gap stays above
      // the new block.
      comments = std::string_view::npos;
    }
    start = end + 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::string identityRef(std::string_view path) {
  std::string p = replaceAll(path, "\\", "/");
  // ssh splits arguments at blanks, so an unquoted path with a space would be cut short.
  if (p.find_first_of(" \t") != std::string::npos) p = "\"" + p + "\"";
  return p;
}

std::string hostBlock(std::string_view alias, std::string_view host, int port,
                      std::string_view user, std::string_view keyPath, std::time_t when) {
  const std::tm local = platform::localTime(when);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  std::string b;
  b += "# 由 Tolmbay 添加（" + std::string(date) + "），删除这一段即可撤销\n";
  b += "Host " + std::string(alias) + "\n";
  b += "    HostName " + std::string(host) + "\n";
  b += "    Port " + std::to_string(port) + "\n";
  b += "    User " + std::string(user) + "\n";
  b += "    IdentityFile " + identityRef(keyPath) + "\n";
  // Makes ssh offer only the key named above, not others that an agent holds.
  b += "    IdentitiesOnly yes\n";
  return b;
}

std::string insertHostBlock(std::string_view file, std::string_view block) {
  const std::string_view eol = file.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  const std::string b = withLineEnd(block, eol);
  const bool bom = file.starts_with(kBOM);
  // The mark is set aside so that it is not read as part of the first keyword, and so that a block
  // inserted at the top still comes after it.
  const std::string_view body = bom ? file.substr(kBOM.size()) : file;

  std::string out(bom ? kBOM : "");
  // ssh keeps the first value it finds for most options, so standing ahead of the existing blocks
  // stops a "Host *" further down from overriding this one. Global options above the first Host
  // line remain global.
  const std::size_t at = insertionPoint(body);
  if (at != std::string_view::npos) {
    out.append(body.substr(0, at));
    out.append(b);
    out.append(eol);
    out.append(body.substr(at));
    return out;
  }
  out.append(body);
  // First completes an unfinished last line, then adds an empty line as a gap. "Compression yes"
  // without a line end therefore gets two line ends before the block; an empty file gets none.
  if (!body.empty() && !body.ends_with('\n')) out.append(eol);
  if (!trimSpace(body).empty()) out.append(eol);
  out.append(b);
  return out;
}

std::pair<std::string, bool> removeHostBlock(std::string_view file, std::string_view block) {
  // Both line ends are tried because the file may have been converted since the block went in.
  for (std::string_view eol : {std::string_view("\r\n"), std::string_view("\n")}) {
    const std::string b = withLineEnd(block, eol);
    const std::string eolS(eol);
    // The longer pieces come first, to take along the empty line added after the block, or before
    // it at the end of the file. The bare block would match in those cases too and leave that line
    // behind.
    for (const std::string& piece : {b + eolS, eolS + b, b}) {
      const std::size_t at = file.find(piece);
      if (at == std::string_view::npos) continue;
      std::string out(file.substr(0, at));
      out.append(file.substr(at + piece.size()));
      return {out, true};
    }
  }
  return {std::string(file), false};
}

}  // namespace tolm::onboarding
