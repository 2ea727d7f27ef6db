#include "proc.h"

namespace tolmvps {

namespace {

constexpr std::size_t kErrTail = 4000;

}  // namespace

void proc::keepErr(const char* bytes, std::size_t n) {
  err_.append(bytes, n);
  if (err_.size() > kErrTail) err_.erase(0, err_.size() - kErrTail);
}

proc::readEnd proc::readUntil(std::string_view endLine, std::size_t limit,
                              clock::time_point deadline, std::string& got) {
  std::string want = "\n" + std::string(endLine) + "\n";
  for (;;) {
    std::string_view view(pending_);
    std::string_view first = std::string_view(want).substr(1);
    if (view.substr(0, first.size()) == first) {
      got.clear();
      pending_.erase(0, first.size());
      return readEnd::ok;
    }
    if (std::size_t at = view.find(want); at != std::string_view::npos) {
      got = pending_.substr(0, at + 1);
      pending_.erase(0, at + want.size());
      return readEnd::ok;
    }
    if (pending_.size() > limit) {
      pending_.clear();
      return readEnd::overflow;
    }
    switch (readMore(deadline)) {
      case more::data:
        break;
      case more::timeout:
        return readEnd::timeout;
      case more::eof:
        return readEnd::eof;
    }
  }
}

}  // namespace tolmvps
