/*
 * Checks how a JSON argument list from a page becomes typed C++ arguments. The table suite parses
 * each literal and hands it to pageArgs, which must match both the count and the type of every
 * element, while the last test goes through a function wrapped by typedPageFn from the raw array
 * to the JSON answer.
 */
#include "base/pagefn.h"

#include <gtest/gtest.h>

namespace tolm {
namespace {

struct argCase {
  const char* args;
  bool fits;
};

class pageArgsFit : public testing::TestWithParam<argCase> {};

// A refused list must carry kBadPageArgs whether the count, an element's type or the outer JSON
// type was wrong.
TEST_P(pageArgsFit, AcceptsOnlyTheRightCountAndTypes) {
  auto a = pageArgs<std::string, bool, std::vector<std::string>>(json::parse(GetParam().args));
  EXPECT_EQ(a.ok(), GetParam().fits);
  if (!a) {
    EXPECT_EQ(a.err().message, kBadPageArgs);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, pageArgsFit,
                         testing::Values(argCase{R"(["a", true, ["x", "y"]])", true},
                                         argCase{R"(["", false, []])", true},
                                         argCase{R"(["a", true])", false},
                                         argCase{R"(["a", true, [], 1])", false},
                                         argCase{R"([1, true, []])", false},
                                         argCase{R"(["a", "true", []])", false},
                                         argCase{R"(["a", true, ["x", 2]])", false},
                                         argCase{R"(["a", true, "x"])", false},
                                         argCase{R"({"0": "a"})", false}, argCase{"null", false}));

TEST(typedPageFn, PassesDecodedArgumentsAndTheAnswer) {
  pageFn fn =
      typedPageFn<std::string, std::int64_t>([](std::string s, std::int64_t n) -> result<json> {
        return json{{"s", s}, {"n", n}};
      });
  auto r = fn(json::parse(R"(["x", 7])"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, json::parse(R"({"s": "x", "n": 7})"));
  // 7.5 is a JSON number but no integer, so decoding has to fail instead of cutting it to 7.
  EXPECT_FALSE(fn(json::parse(R"(["x", 7.5])")).ok());
}

}  // namespace
}  // namespace tolm
