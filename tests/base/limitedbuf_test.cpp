#include "base/limitedbuf.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tolm {
namespace {

TEST(LimitedBuf, KeepsTheLastBytes) {
  limitedBuf b;
  b.write(std::string(500, 'a') + std::string(1000, 'b'));
  b.write(std::string(1000, 'c'));
  // 2500 bytes in: the last 1000 of the first write and all of the second.
  EXPECT_EQ(b.string(), std::string(1000, 'b') + std::string(1000, 'c'));
}

TEST(LimitedBuf, HoldsExactlyTheLimit) {
  limitedBuf b;
  b.write(std::string(1500, 'a') + "x");
  b.write(std::string(999, 'b') + "y");
  std::string s = b.string();
  ASSERT_EQ(s.size(), limitedBuf::kLimit);
  EXPECT_EQ(s.substr(0, 1000), std::string(999, 'a') + "x");
  EXPECT_EQ(s.back(), 'y');
}

TEST(LimitedBuf, OneHugeWriteKeepsItsTail) {
  limitedBuf b;
  std::string big(5000, 'z');
  big.back() = 'e';
  b.write(big);
  EXPECT_EQ(b.string().size(), limitedBuf::kLimit);
  EXPECT_EQ(b.string().back(), 'e');
}

TEST(LimitedBuf, TrimsAndResets) {
  limitedBuf b;
  b.write("  ssh: connect to host x port 22: Connection refused\r\n");
  EXPECT_EQ(b.string(), "ssh: connect to host x port 22: Connection refused");
  b.reset();
  EXPECT_EQ(b.string(), "");
}

TEST(LimitedBuf, ConcurrentWritersNeverExceedTheLimit) {
  limitedBuf b;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      for (int k = 0; k < 2000; ++k) b.write("0123456789");
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(b.string().size(), limitedBuf::kLimit);
}

}  // namespace
}  // namespace tolm
