#include "split/net/bufreader.h"

#include <cstring>

namespace tolm::split {

asio::awaitable<status> bufferedReader::more(ioLimit limit) {
  if (pos_ > 0 && end_ == buf_.size()) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (end_ == buf_.size()) co_return error("buffer full");
  auto n = co_await readSome(s_, asio::buffer(buf_.data() + end_, buf_.size() - end_), limit);
  if (!n) co_return n.err();
  end_ += *n;
  co_return status{};
}

void bufferedReader::moveTo(std::span<char> buf) {
  std::memmove(buf.data(), buf_.data() + pos_, end_ - pos_);
  end_ -= pos_;
  pos_ = 0;
  buf_ = buf;
}

asio::awaitable<status> bufferedReader::fill(std::size_t n, ioLimit limit) {
  if (n > buf_.size()) co_return error("buffer full");
  while (end_ - pos_ < n) {
    if (auto m = co_await more(limit); !m) co_return m;
  }
  co_return status{};
}

}  // namespace tolm::split
