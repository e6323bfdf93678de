// Tests of the deliverable itself, loaded the way a host loads it.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cutpath/sequora.h"
#include "cutpath/tests/cut_points.h"
#include "test_support.h"

namespace {

using sequora_testing::IsPermutation;

using ::testing::ElementsAre;

// The handle and both entry points are static, so the library is loaded once and shared by the
// whole suite. Calls go through pointers looked up by name, which also checks that the names are
// exported unmangled.
class SequoraLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // RTLD_NOW resolves the library's undefined functions here, so a missing dependency fails the
    // load instead of a later call.
    handle_ = dlopen(SEQUORA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    execute_ = reinterpret_cast<ExecuteFn>(dlsym(handle_, "execute"));
    simply_sort_ = reinterpret_cast<SimplySortFn>(dlsym(handle_, "simply_sort"));
  }
  static void TearDownTestSuite() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
  }
  void SetUp() override {
    // dlsym gives null for an unknown name. A fatal failure in SetUp keeps the test body from
    // running, so no test calls through a null pointer.
    ASSERT_NE(execute_, nullptr);
    ASSERT_NE(simply_sort_, nullptr);
  }

  // Runs execute and returns its result; its standard output goes to *text.
  static int32_t Execute(std::vector<int32_t>& order, const std::vector<CutPoint>& points,
                         std::string* text) {
    // -1 is no valid index, so an entry that execute leaves unwritten shows up in the order
    // checks.
    order.assign(points.size(), -1);
    ::testing::internal::CaptureStdout();
    const int32_t result =
        execute_(order.data(), points.data(), static_cast<int32_t>(points.size()));
    *text = ::testing::internal::GetCapturedStdout();
    return result;
  }

  using ExecuteFn = int32_t (*)(int32_t*, const CutPoint*, int32_t);
  using SimplySortFn = void (*)(int32_t*, const CutPoint*, int32_t);
  static inline void* handle_ = nullptr;
  static inline ExecuteFn execute_ = nullptr;
  static inline SimplySortFn simply_sort_ = nullptr;
};

TEST_F(SequoraLibrary, ExportsExactlyTheTwoEntries) {
  if (!lark_testing::HaveProgram("nm")) GTEST_SKIP() << "nm missing";
  const std::set<std::string> names = lark_testing::DefinedExports(SEQUORA_LIBRARY);
  // Comparing whole sets fails on a missing entry as well as on an extra exported symbol.
  EXPECT_EQ(names, (std::set<std::string>{"execute", "simply_sort"}));
}

TEST_F(SequoraLibrary, NothingToOrderTouchesNothing) {
  for (int32_t n : {0, -1, INT32_MIN}) {
    // With null pointers, any read or write for a count of zero or less would crash; the second
    // round uses real buffers, where 77 marks untouched entries.
    execute_(nullptr, nullptr, n);
    simply_sort_(nullptr, nullptr, n);
    int32_t order[2] = {77, 77};
    const CutPoint points[2] = {{1, 1}, {2, 2}};
    std::string text;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(execute_(order, points, n), 0);
    simply_sort_(order, points, n);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_THAT(order, ElementsAre(77, 77));
  }
}

TEST_F(SequoraLibrary, SmallInputsGetTheFixedOrderSilently) {
  struct Case {
    std::vector<CutPoint> points;
    std::vector<int32_t> order;
  };
  // The order lists input indices by visiting position: x values 900, 300, 600 are visited as 300,
  // 600, 900, hence 1, 2, 0.
  const Case cases[] = {
      {{{123456, -98765}}, {0}},
      {{{500, 0}, {300, 0}}, {1, 0}},
      {{{900, 0}, {300, 0}, {600, 0}}, {1, 2, 0}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> order;
    std::string text;
    EXPECT_EQ(Execute(order, c.points, &text), 0);
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(text, "");
  }
}

TEST_F(SequoraLibrary, ExecuteIsDeterministic) {
  std::mt19937 gen(21);
  std::uniform_int_distribution<int32_t> coord(-30000, 30000);
  std::vector<CutPoint> points(40);
  for (CutPoint& p : points) p = {coord(gen), coord(gen)};
  std::vector<int32_t> first, second;
  std::string first_text, second_text;
  const int32_t first_result = Execute(first, points, &first_text);
  const int32_t second_result = Execute(second, points, &second_text);
  EXPECT_EQ(first_result, 0);
  EXPECT_EQ(second_result, 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first_text, second_text);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(first_text.rfind("  1: cost", 0), 0u);
  EXPECT_EQ(first_text.substr(first_text.size() - 2), "\n\n");
}

TEST_F(SequoraLibrary, SimplySortExample) {
  const std::vector<CutPoint> points = {{0, 5}, {0, -3}, {10, 7}, {10, 1}};
  std::vector<int32_t> order(4, -1);
  simply_sort_(order.data(), points.data(), 4);
  // Column x = 0 starts at y = -3, nearer 0 than 5, and ends at 5. Column x = 10 then starts at 7,
  // two away, rather than at 1, four away.
  EXPECT_THAT(order, ElementsAre(1, 0, 2, 3));
}

TEST_F(SequoraLibrary, EveryResultIsAPermutation) {
  std::mt19937 gen(1234);
  // Sizes spread evenly on a log scale, so small inputs get their share.
  std::uniform_real_distribution<double> log_size(std::log(4.0), std::log(501.0));
  std::uniform_int_distribution<int> layout(0, 3);
  for (int run = 0; run < 200; ++run) {
    // The cast truncates, so sizes run from 4 to 500; run 0 forces the largest.
    const int32_t n = run == 0 ? 500 : static_cast<int32_t>(std::exp(log_size(gen)));
    // Wide, narrow (many points at the scaled origin and shared positions),
    // full 32-bit range, and few columns.
    const int kind = layout(gen);
    const int32_t span = kind == 0 ? 100000 : kind == 1 ? 400 : INT32_MAX;
    // Only kind 2 reaches INT32_MIN. The other kinds use -span, which is representable even for
    // INT32_MAX.
    std::uniform_int_distribution<int32_t> coord(kind == 2 ? INT32_MIN : -span, span);
    std::uniform_int_distribution<int32_t> column(0, 5);
    std::vector<CutPoint> points(n);
    // Kind 3 picks x from 0, 1000, ..., 5000, so many points share a column while y stays wide.
    for (CutPoint& p : points) p = {kind == 3 ? column(gen) * 1000 : coord(gen), coord(gen)};

    std::vector<int32_t> order;
    std::string text;
    // The result is not checked, because a search stopped by its time limit returns 1 and must
    // still give a permutation.
    Execute(order, points, &text);
    ASSERT_TRUE(IsPermutation(order, n)) << "execute, run " << run << ", n " << n;
    // Without this reset, the permutation left by execute would let a simply_sort that writes
    // nothing pass.
    order.assign(n, -1);
    simply_sort_(order.data(), points.data(), n);
    ASSERT_TRUE(IsPermutation(order, n)) << "simply_sort, run " << run << ", n " << n;
  }
}

}  // namespace
