#include "onboarding/userfiles.h"

#include <filesystem>
#include <fstream>

#include "platform/platform.h"

namespace tolm::onboarding {

namespace fs = std::filesystem;

namespace {

// Opens `path` for writing (truncating or appending). A file that did not
// exist is made owner-only before anything is written into it.
status openForWrite(const std::string& path, std::ios::openmode mode, std::ofstream& out) {
  std::error_code ec;
  const bool existed = fs::exists(path, ec);
  out.open(path, mode | std::ios::binary);
  if (!out) return error("打不开 " + path + " 来写入");
  if (!existed) {
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ec);
    if (ec) return error("设不了 " + path + " 的权限：" + ec.message());
  }
  return {};
}

status finish(std::ofstream& out, const std::string& path) {
  if (!out) return error("写不了 " + path);
  out.close();
  if (!out) return error("写不了 " + path);
  return {};
}

}  // namespace

status writeInPlace(const std::string& path, std::string_view bytes) {
  std::ofstream out;
  if (status s = openForWrite(path, std::ios::out | std::ios::trunc, out); !s) return s;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return finish(out, path);
}

status appendLine(const std::string& path, std::string_view line) {
  std::string old;
  if (result<std::string> r = platform::readFile(path); r) {
    old = std::move(*r);
  } else if (!r.err().has(platform::kNotFound)) {
    return r.err();
  }
  std::ofstream out;
  if (status s = openForWrite(path, std::ios::out | std::ios::app, out); !s) return s;
  std::string add;
  if (!old.empty() && old.back() != '\n') add.push_back('\n');
  add.append(line);
  add.push_back('\n');
  out.write(add.data(), static_cast<std::streamsize>(add.size()));
  return finish(out, path);
}

status removeLine(const std::string& path, std::string_view line) {
  result<std::string> text = platform::readFile(path);
  if (!text) return text.err();
  const std::string& t = *text;
  std::size_t start = 0;
  while (start < t.size()) {
    std::size_t end = t.find('\n', start);
    end = end == std::string::npos ? t.size() : end + 1;
    std::string_view piece(t.data() + start, end - start);
    while (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r')) piece.remove_suffix(1);
    if (piece == line) return writeInPlace(path, t.substr(0, start) + t.substr(end));
    start = end;
  }
  return {};
}

}  // namespace tolm::onboarding
