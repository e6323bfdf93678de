// The toolkit frame: interface check, grow arrays, binary search, error texts, messages.
#include <gtest/gtest.h>

#include <functional>

#include "fonts/programs/toolkit/sfnt.h"
#include "fonts/programs/toolkit/tests/toolkit_fakes.h"
#include "fonts/programs/toolkit/toolkit_frame_private.h"

namespace {

// Checks the shared toolkit code against fakes that count calls and can refuse memory. A table of
// constructors is run with right and wrong versions and sizes and with memory cut off; two
// fixtures then build a grow array and a component's common part and check in their destructors
// that no block is left. Growth failures show up in two ways: an array on a standalone context
// returns -1, while one on a component's context raises that component's error code, which
// ToolkitGuard returns.
struct Sizes {
  int32_t v[6];
};

// Each constructor, as a call that answers whether it built something (freed again at once).
struct Constructor {
  const char* name;
  int32_t version;
  std::function<bool(FakeMemory&, FakeStreams&, int32_t, const Sizes&)> make;
};

const Constructor kConstructors[] = {
    {"sfnt reader", 0x10005,
     [](FakeMemory& m, FakeStreams& s, int32_t version, const Sizes& z) {
       SfntReaderCtx* c = SfntReaderNew(&m.procs, &s.procs, version, z.v[0], z.v[1], z.v[2], z.v[3],
                                        z.v[4], z.v[5]);
       // This is also reached with null after a refused construction, so the free functions are
       // exercised on that path too.
       SfntReaderFree(c);
       return c != nullptr;
     }},
    {"sfnt writer", 0x10006,
     [](FakeMemory& m, FakeStreams& s, int32_t version, const Sizes& z) {
       SfntWriterCtx* c = SfntWriterNew(&m.procs, &s.procs, version, z.v[0], z.v[1], z.v[2], z.v[3],
                                        z.v[4], z.v[5]);
       SfntWriterFree(c);
       return c != nullptr;
     }},
    {"grow arrays", 0x20002,
     [](FakeMemory& m, FakeStreams&, int32_t version, const Sizes& z) {
       GrowArrayCtx* c =
           GrowArrayCtxNew(&m.procs, version, z.v[0], z.v[1], z.v[2], z.v[3], z.v[4], z.v[5]);
       GrowArrayCtxFree(c);
       return c != nullptr;
     }},
};

TEST(ToolkitInterface, ConstructorsRefuseOtherVersionsAndSizes) {
  const Sizes good{{2, 4, 4, 4, 8, 24}};
  // Each row differs from the good one in a single entry: the last becomes 16, the first 4, the
  // fourth 8, and the last 0. One wrong size must be enough for refusal.
  const Sizes bad[] = {
      {{2, 4, 4, 4, 8, 16}}, {{4, 4, 4, 4, 8, 24}}, {{2, 4, 4, 8, 8, 24}}, {{2, 4, 4, 4, 8, 0}}};
  for (const Constructor& c : kConstructors) {
    SCOPED_TRACE(c.name);
    {
      FakeMemory mem;
      FakeStreams stm;
      EXPECT_TRUE(c.make(mem, stm, c.version, good));
      EXPECT_EQ(mem.allocations, 0);
    }
    // The neighbours matter because the sfnt reader and writer are one apart: 0x10006 - 1 is the
    // reader's 0x10005. The third value belongs to none of the constructors in the table.
    for (int32_t version : {c.version - 1, c.version + 1, 0x1001C}) {
      FakeMemory mem;
      FakeStreams stm;
      EXPECT_FALSE(c.make(mem, stm, version, good)) << std::hex << version;
      EXPECT_EQ(mem.calls, 0) << "nothing is allocated on a mismatch";
    }
    for (const Sizes& sizes : bad) {
      FakeMemory mem;
      FakeStreams stm;
      EXPECT_FALSE(c.make(mem, stm, c.version, sizes));
      EXPECT_EQ(mem.calls, 0);
      EXPECT_EQ(stm.Calls(), 0);
    }
  }
}

TEST(ToolkitInterface, ConstructorsGiveNullWhenMemoryIsRefusedAtAnyStep) {
  for (const Constructor& c : kConstructors) {
    // The fake grants this many requests and then answers null, so construction is cut off before
    // the first, second or third block.
    for (int allowed = 0; allowed < 3; ++allowed) {
      FakeMemory mem;
      mem.refuseAfter = allowed;
      FakeStreams stm;
      const bool made = c.make(mem, stm, c.version, Sizes{{2, 4, 4, 4, 8, 24}});
      EXPECT_EQ(mem.allocations, 0) << c.name << " left a block after " << allowed;
      // Only a refusal of the very first request must fail. A constructor may need no more than
      // one or two blocks, so for larger allowances the test checks just that nothing is left
      // behind.
      if (allowed == 0) {
        EXPECT_FALSE(made) << c.name;
      }
    }
  }
}

// One call of the element initialiser. The start is kept as a byte offset because a later growth
// may move the storage and leave a saved pointer stale.
struct InitCall {
  void* client;
  int32_t count;
  size_t firstOffset;
};

struct ArrayFixture : ::testing::Test {
  FakeMemory mem;
  // Declared after mem, since members are initialised in declaration order and this initialiser
  // uses the fake's procedures.
  GrowArrayCtx* ctx = GrowArrayCtxNew(&mem.procs, kToolkitGrowArrayVersion, TOOLKIT_TYPE_SIZES);
  GrowArray array{};
  std::vector<InitCall> inits;
  ArrayFixture() {
    GrowArrayInit(ctx, &array, 200, 100, false);
    array.initElements = [](void* client, int32_t n, void* first) {
      auto* self = static_cast<ArrayFixture*>(client);
      // The offset only makes sense if array.data already points at the new block when the
      // initialiser runs, so growth must store the pointer before calling it.
      const size_t offset = static_cast<char*>(first) - static_cast<char*>(self->array.data);
      // The initialiser gets a count but no element size, so tests that grow this array must use
      // int32_t elements.
      memset(first, 0x5A, n * sizeof(int32_t));
      self->inits.push_back({client, n, offset});
    };
    array.initClientData = this;
  }
  ~ArrayFixture() override {
    GrowArrayFree(&array);
    GrowArrayCtxFree(ctx);
    EXPECT_EQ(mem.allocations, 0);
  }
};

TEST_F(ArrayFixture, ReserveUsesBothCapacityFormulasAndInitialisesNewElements) {
  // The argument is an index, so 450 needs 451 elements. From an initial 200 in steps of 100, that
  // takes three steps, to 500.
  ASSERT_EQ(GrowArrayReserve(&array, sizeof(int32_t), 450), 0);
  EXPECT_EQ(array.capacity, 500);
  EXPECT_EQ(mem.largest, 500 * sizeof(int32_t));
  // Index 500 lies just past a capacity of 500 and costs one more step, whereas 599 is the last
  // index that fits in 600.
  ASSERT_EQ(GrowArrayReserve(&array, sizeof(int32_t), 500), 0);
  EXPECT_EQ(array.capacity, 600);
  EXPECT_EQ(GrowArrayReserve(&array, sizeof(int32_t), 599), 0);
  EXPECT_EQ(array.capacity, 600) << "room enough: no growth";
  ASSERT_EQ(inits.size(), 2u);
  EXPECT_EQ(inits[0].client, this);
  EXPECT_EQ(inits[0].count, 500);
  EXPECT_EQ(inits[0].firstOffset, 0u);
  EXPECT_EQ(inits[1].count, 100);
  EXPECT_EQ(inits[1].firstOffset, 500 * sizeof(int32_t));
}

TEST_F(ArrayFixture, FirstGrowthBelowTheInitialCapacityTakesIt) {
  ASSERT_EQ(GrowArrayReserve(&array, sizeof(int32_t), 0), 0);
  EXPECT_EQ(array.capacity, 200);
  ASSERT_EQ(GrowArrayReserve(&array, sizeof(int32_t), 200), 0);
  EXPECT_EQ(array.capacity, 300);
}

TEST_F(ArrayFixture, RefusingManageLeavesTheArrayAsItWas) {
  ASSERT_EQ(GrowArraySetCount(&array, sizeof(int32_t), 150), 0);
  void* data = array.data;
  mem.refuse = true;
  EXPECT_EQ(GrowArrayReserve(&array, sizeof(int32_t), 450), -1);
  // 150 + 100 exceeds the capacity of 200, so this needs memory and fails. The count must stay at
  // 150, or the next call would not hand out index 150.
  EXPECT_EQ(GrowArrayExtend(&array, sizeof(int32_t), 100), -1);
  EXPECT_EQ(GrowArrayNextIndex(&array, sizeof(int32_t)), 150) << "room left: no allocation";
  EXPECT_EQ(array.data, data);
  EXPECT_EQ(array.capacity, 200);
  EXPECT_EQ(array.count, 151);
  EXPECT_EQ(inits.size(), 1u);
}

TEST_F(ArrayFixture, CountsAndIndexes) {
  EXPECT_EQ(GrowArrayNextIndex(&array, sizeof(int32_t)), 0);
  EXPECT_EQ(GrowArrayNextIndex(&array, sizeof(int32_t)), 1);
  // Returns the first of the new indexes. The 302 elements need two steps beyond 200, hence a
  // capacity of 400.
  EXPECT_EQ(GrowArrayExtend(&array, sizeof(int32_t), 300), 2);
  EXPECT_EQ(array.count, 302);
  EXPECT_EQ(array.capacity, 400);
  // Lowering the count keeps the storage, so the capacity stays at 400.
  EXPECT_EQ(GrowArraySetCount(&array, sizeof(int32_t), 10), 0);
  EXPECT_EQ(array.count, 10);
  EXPECT_EQ(array.capacity, 400);
  GrowArrayFree(&array);
  EXPECT_EQ(array.capacity, 0);
  EXPECT_EQ(array.data, nullptr);
  GrowArrayInit(ctx, &array, 5, 5, true);
  EXPECT_EQ(array.initial, 5) << "no storage: keep does not apply";
}

TEST_F(ArrayFixture, SizesThatWouldOverflowAreRefusedWithoutAllocating) {
  const int before = mem.calls;
  EXPECT_EQ(GrowArrayReserve(&array, SIZE_MAX / 100, 450), -1);
  EXPECT_EQ(GrowArrayReserve(&array, sizeof(int32_t), -1), -1);
  // The count itself fits, but rounding 2147483647 up to whole steps gives 2147483700, which is
  // beyond int32_t.
  EXPECT_EQ(GrowArrayExtend(&array, sizeof(int32_t), INT32_MAX), -1);
  // With a step of zero, no number of steps leads from 200 to index 450.
  array.increment = 0;
  EXPECT_EQ(GrowArrayReserve(&array, sizeof(int32_t), 450), -1);
  EXPECT_EQ(mem.calls, before);
  EXPECT_EQ(array.capacity, 0);
}

TEST(ToolkitBinarySearch, FindsOrGivesTheInsertionIndex) {
  const int32_t table[] = {10, 20, 30};
  auto compare = [](const void* key, const void* element, void*) {
    const int32_t a = *static_cast<const int32_t*>(key);
    const int32_t b = *static_cast<const int32_t*>(element);
    return a < b ? -1 : a > b ? 1 : 0;
  };
  struct Case {
    int32_t count, key, found, index;
  } cases[] = {{0, 20, 0, 0}, {3, 20, 1, 1}, {3, 25, 0, 2}, {3, 5, 0, 0},
               {3, 35, 0, 3}, {3, 10, 1, 0}, {3, 30, 1, 2}, {1, 10, 1, 0}};
  for (const Case& c : cases) {
    // A starting value that is no valid index shows that the search stores a result on a miss and
    // on an empty table as well.
    int32_t index = -7;
    EXPECT_EQ(
        ToolkitBinarySearch(&c.key, table, c.count, sizeof(int32_t), compare, &index, nullptr),
        c.found)
        << c.count << " " << c.key;
    EXPECT_EQ(index, c.index) << c.count << " " << c.key;
  }
}

TEST(ToolkitErrorTexts, TablesAndUnknownCodes) {
  struct Case {
    const char* (*lookup)(int32_t);
    int32_t code;
    const char* text;
  } cases[] = {
      {CFFWriterErrorText, 10, "different charstring already present"},
      {CFFWriterErrorText, 0, "no error"},
      {CFFWriterErrorText, 11, "unknown error"},
      {CFFReaderErrorText, 18, "unsupported font technology"},
      {CFFReaderErrorText, 34, "invalid OrigFontType value"},
      {FontCheckerErrorText, 35, "/LanguageGroup invalid"},
      {FontCheckerErrorText, 36, "unknown error"},
      {T2InterpErrorText, 14, "domain error (sqrt)"},
      {T2InterpErrorText, 15, "unknown error"},
      {T2InterpErrorText, -1, "unknown error"},
      {SfntReaderErrorText, 3, "unknown sfnt version"},
      {SfntWriterErrorText, 5, "call out of order or bad table record"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.lookup(c.code), c.text) << c.code;
}

// A component's common part built directly, to drive raising and messages.
struct CommonFixture : ::testing::Test {
  FakeMemory mem;
  FakeStreams stm;
  ToolkitCommon common{};
  CommonFixture() {
    // Code 4 is "out of memory" in the reader's table. EXPECT is used because gtest's ASSERT
    // macros return from the function, which a constructor does not allow.
    EXPECT_EQ(ToolkitCommonNew(&common, &mem.procs, &stm.procs, 4, CFFReaderErrorText), 0);
  }
  ~CommonFixture() override {
    ToolkitCommonRelease(&common);
    EXPECT_EQ(mem.allocations, 0);
  }
};

TEST_F(CommonFixture, RefusedMessageStreamMeansNoWrites) {
  ToolkitOpenMessages(&common, kToolkitStreamCFFReaderMessages);
  // The open is attempted even though no stream is registered under this id; later messages are
  // then dropped silently.
  EXPECT_EQ(stm.opened, std::vector<int32_t>{6});
  EXPECT_EQ(ToolkitGuard(&common, [&] { ToolkitRaise(&common, 18); }), 18);
  EXPECT_EQ(common.err, 18);
  ToolkitMessage(&common, "%d glyphs fixed", 3);
  EXPECT_EQ(stm.writes, 0);
}

TEST_F(CommonFixture, MessagesAreTheirCharactersOnlyAndCutAtTheBuffer) {
  // The stream has to be registered before messages are opened, because the fake looks the id up
  // at that moment.
  auto messages = stm.Add(kToolkitStreamCFFReaderMessages);
  ToolkitOpenMessages(&common, kToolkitStreamCFFReaderMessages);
  EXPECT_EQ(ToolkitGuard(&common, [&] { ToolkitRaise(&common, 18); }), 18);
  EXPECT_EQ(messages->data, "unsupported font technology");
  // A text passed along replaces the table's text for code 3.
  EXPECT_EQ(ToolkitGuard(&common, [&] { ToolkitRaise(&common, 3, "glyph 7: bad"); }), 3);
  EXPECT_EQ(messages->data, "unsupported font technologyglyph 7: bad");
  messages->data.clear();
  // Without this reset the fake would write at the old position, 39, and fill the gap before it
  // with zero bytes.
  messages->position = 0;
  ToolkitMessage(&common, "%s", std::string(600, 'x').c_str());
  EXPECT_EQ(messages->data, std::string(499, 'x'));
}

TEST_F(CommonFixture, GrowArraysOfAComponentRaiseItsOutOfMemory) {
  GrowArray array{};
  GrowArrayInit(common.arrays, &array, 4, 4, false);
  mem.refuse = true;
  // The call's return value is not looked at: the failure leaves through a raise, and the guard
  // returns the code 4 given to ToolkitCommonNew.
  EXPECT_EQ(ToolkitGuard(&common, [&] { GrowArrayNextIndex(&array, 8); }), 4);
  EXPECT_EQ(array.data, nullptr);
  mem.refuse = false;
  GrowArrayFree(&array);
}

}  // namespace
