// bufferedReader: reads from a socket into a fixed buffer owned by the caller
// and lets the caller look at the bytes before it consumes them, so that
// nothing read ahead is lost when the connection is handed on.
#pragma once

#include <cstddef>
#include <span>

#include "split/net/io.h"

namespace tolm::split {

class bufferedReader {
 public:
  // REQUIRES: `s` and `buf` outlive the reader.
  bufferedReader(tcp::socket& s, std::span<char> buf) : s_(s), buf_(buf) {}

  // Reads until at least `n` unread bytes are held. Fails with the read error,
  // or "buffer full" when `n` does not fit.
  asio::awaitable<status> fill(std::size_t n, ioLimit limit);
  // Reads once more, whatever arrives; "buffer full" when there is no room.
  asio::awaitable<status> more(ioLimit limit);

  std::span<const char> unread() const { return buf_.subspan(pos_, end_ - pos_); }
  void consume(std::size_t n) { pos_ += n; }
  tcp::socket& socket() { return s_; }
  // Reads into `buf` from now on, with the unread bytes moved to its start.
  // REQUIRES: the unread bytes fit in `buf`, which outlives the reader.
  void moveTo(std::span<char> buf);

 private:
  tcp::socket& s_;
  std::span<char> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

}  // namespace tolm::split
