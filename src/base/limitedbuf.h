// limitedBuf keeps the last bytes written to it: the sink for a child
// process's error output, whose last words end up in an error message.
// All members are safe to call from several threads at once.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace tolm {

class limitedBuf {
 public:
  static constexpr std::size_t kLimit = 2000;

  // Appends, then drops the oldest bytes beyond kLimit. Never fails.
  void write(std::string_view bytes);
  // The held bytes with white space trimmed at both ends.
  std::string string() const;
  void reset();

 private:
  mutable std::mutex mu_;
  std::string buf_;
};

}  // namespace tolm
