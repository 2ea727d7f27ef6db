/*
 * Keeps a bounded tail of a byte stream, with one mutex guarding every access.
 */
#include "base/limitedbuf.h"

#include "base/text.h"

namespace tolm {

void limitedBuf::write(std::string_view bytes) {
  std::lock_guard lk(mu_);
  if (bytes.size() >= kLimit) {
    buf_.assign(bytes.substr(bytes.size() - kLimit));
    return;
  }
  buf_.append(bytes);
  // 1990 held bytes plus 30 new ones make 2020, so the oldest 20 go.
  if (buf_.size() > kLimit) buf_.erase(0, buf_.size() - kLimit);
}

std::string limitedBuf::string() const {
  std::lock_guard lk(mu_);
  return std::string(trimSpace(buf_));
}

void limitedBuf::reset() {
  std::lock_guard lk(mu_);
  buf_.clear();
}

}  // namespace tolm
