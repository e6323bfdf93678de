/*
 * Checks the colour function table by fetching entries by selector and calling them as their proc
 * types. The first tests cover the table's bounds and what the entries answer when no engine is
 * present; the next one runs with the engine and carries handles from one entry into another. The
 * last covers a separate list of print procs. A call through the wrong proc type is undefined
 * behaviour, so each selector must stay paired with its type.
 */
#include "frame/colour/colour_table.h"

#include "frame/hueko/tests/hueko_env.h"

namespace {

// Calls an entry as the proc type given, with every argument zero.
template <class... Args>
int32_t CallWithZeros(int32_t (*)(Args...), void* entry) {
  // The unnamed first parameter only lets the compiler deduce Args; that pointer is not called.
  // Args{}... then supplies a zero or null for each argument.
  return reinterpret_cast<int32_t (*)(Args...)>(entry)(Args{}...);
}

template <class Proc>
Proc Entry(uint32_t selector) {
  return reinterpret_cast<Proc>(LarkColorHFTEntry(selector));
}

}  // namespace

TEST(LarkColorTable, HasFortyOneEntries) {
  EXPECT_EQ(LarkColorHFTEntry(0), nullptr);
  for (uint32_t s = 1; s <= kLarkColorHFTCount; ++s) EXPECT_NE(LarkColorHFTEntry(s), nullptr) << s;
  EXPECT_EQ(LarkColorHFTEntry(42), nullptr);
}

TEST_F(HuekoAbsentTest, EveryColourEntryReportsNoEngine) {
  int forwards = 0;
// Expands once per forwarded entry, pairing a selector with its member's proc type. The 36 counted
// here and selectors 3, 32, 33, 40 and 41 below make up the 41 entries.
#define CHECK_ENTRY(selector, member)                                                      \
  EXPECT_EQ(CallWithZeros(Hueko_##member##Proc2{}, LarkColorHFTEntry(selector)),           \
            kHuekoNotAvailable)                                                            \
      << #member;                                                                          \
  ++forwards;
  LARK_COLOR_FORWARDS(CHECK_ENTRY)
#undef CHECK_ENTRY
  EXPECT_EQ(forwards, 36);
  EXPECT_EQ(CallWithZeros(LarkColorSetEngineProc{}, LarkColorHFTEntry(3)), kHuekoNotAvailable);
  EXPECT_EQ(CallWithZeros(LarkColorMakeColorTransformProc{}, LarkColorHFTEntry(32)),
            kHuekoNotAvailable);
  EXPECT_EQ(CallWithZeros(LarkColorApplyTransformProc{}, LarkColorHFTEntry(33)),
            kHuekoNotAvailable);

  // Nonzero starting values show what a failing call writes: profile stays 77, while match is
  // cleared to 0.
  HuekoProfileRef profile = 77;
  EXPECT_EQ(Entry<LarkColorWorkingProfileProc>(40)(1, &profile), kHuekoNotAvailable);
  EXPECT_EQ(profile, 77u);
  uint16_t match = 9;
  EXPECT_EQ(Entry<LarkColorProfilesMatchProc>(41)(1, 2, &match), kHuekoNotAvailable);
  EXPECT_EQ(match, 0);
}

TEST_F(HuekoTest, ColourEntriesForwardToTheEngine) {
  HuekoProfileRef a = 0, b = 0;
  ASSERT_EQ(Entry<Hueko_ProfileFromCodeProc2>(22)(&a, kHuekoMonitorRGBCode), 0);
  ASSERT_EQ(Entry<Hueko_ProfileFromDescriptionProc2>(21)(&b, "sRGB IEC61966-2.1"), 0);
  CHuekoProfile heldA(a), heldB(b);
  uint16_t match = 0;
  EXPECT_EQ(Entry<LarkColorProfilesMatchProc>(41)(a, b, &match), 0);
  EXPECT_EQ(match, 1);
  // Engine status codes pass through unchanged; a failed match stores 0.
  HuekoTestFailMember("ProfilesMatch");
  EXPECT_EQ(Entry<LarkColorProfilesMatchProc>(41)(a, b, &match), kHuekoErrTestFail);
  EXPECT_EQ(match, 0);
  EXPECT_EQ(Entry<LarkColorSetEngineProc>(3)(1, 0), kHuekoErrUnsupported);
  EXPECT_EQ(Entry<Hueko_ProfileFromCodeProc2>(22)(&a, 0x1234), kHuekoErrNotFound);
  // Kinds above 2 have no working profile whatever the engine.
  EXPECT_EQ(Entry<LarkColorWorkingProfileProc>(40)(3, &a), kHuekoNotAvailable);
  // Without the thread's core record there are no colour settings to read or set.
  EXPECT_EQ(Entry<LarkColorWorkingProfileProc>(40)(1, &a), kHuekoNoProfile);
  auto set = reinterpret_cast<LarkColorSetWorkingProfileByNameProc>(LarkColorPrivateHFTEntry(1));
  EXPECT_EQ(set(1, "Monitor RGB - x"), kHuekoNotAvailable);
}

TEST(ExtPrint, AppendsPairsAndIgnoresNullProcs) {
  // The list may already hold procs, so the test checks only the change in the count.
  const size_t before = ExtPrintCount();
  ExtPrintAppend(nullptr, nullptr);
  EXPECT_EQ(ExtPrintCount(), before);
  int data = 0;
  ExtPrintAppend([](void*) {}, &data);
  EXPECT_EQ(ExtPrintCount(), before + 1);
}
