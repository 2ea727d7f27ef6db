/*
 * Exchanges JSON messages, each ended by a NUL byte, with a browser over two named pipes. The
 * constructor makes and opens the pipes, wrap builds the command that connects the browser to
 * them, and call writes a numbered request, then polls until the answer with that number or the
 * time limit. Bytes read beyond one message stay in pending_ for the next call.
 */
#include "split/chrome/devtools_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolm::split::testing {

namespace fs = std::filesystem;

DevToolsPipe::DevToolsPipe(const fs::path& dir)
    : toBrowser_(dir / "to-browser"), fromBrowser_(dir / "from-browser") {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // A failure here, also when a pipe already exists, leaves both descriptors at -1, and ok()
  // reports it.
  if (::mkfifo(toBrowser_.c_str(), 0600) != 0 || ::mkfifo(fromBrowser_.c_str(), 0600) != 0) return;
  // Read-write ends open at once, with no peer yet, and never see an end of
  // file while this object lives.
  in_ = ::open(toBrowser_.c_str(), O_RDWR | O_CLOEXEC);
  out_ = ::open(fromBrowser_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
}

DevToolsPipe::~DevToolsPipe() {
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

std::vector<std::string> DevToolsPipe::wrap(std::vector<std::string> argv) const {
  argv.push_back("--remote-debugging-pipe");
  // The shell takes argv's first element as $0 and the rest as "$@", so arguments with blanks need
  // no quoting. With exec the browser replaces the shell and keeps its process ID.
  std::vector<std::string> out = {
      "/bin/sh", "-c",
      "exec \"$0\" \"$@\" 3<'" + toBrowser_.string() + "' 4>'" + fromBrowser_.string() + "'"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

json DevToolsPipe::call(const std::string& method, json params, const std::string& session,
                        std::chrono::milliseconds bound) {
  const int id = next_++;
  json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) msg["sessionId"] = session;
  std::string text = msg.dump();
  text.push_back('\0');
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    if (n <= 0) return {{"error", "write failed"}};
    done += static_cast<std::size_t>(n);
  }
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    for (auto end = pending_.find('\0'); end != std::string::npos; end = pending_.find('\0')) {
      json got = json::parse(pending_.substr(0, end), nullptr, false);
      pending_.erase(0, end + 1);
      // Skips events, which carry no id, and late answers to calls that had timed out.
      if (!got.is_object() || !got.contains("id") || got["id"] != id) continue;
      if (got.contains("error")) return {{"error", got["error"].dump()}};
      return got.value("result", json::object());
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {{"error", "no answer to " + method}};
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n > 0) pending_.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace tolm::split::testing
