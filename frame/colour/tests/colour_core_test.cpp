/*
 * Checks the colour code against a started core, and a few small helpers on their own. The fixture
 * swaps the bare record of its base for one made by a full core start, and stops the core again
 * before the base tears down. Tests on it cover what a stop and restart do to the colour state,
 * number arrays read from document objects, and progress texts taken from string resources. The
 * plain tests need only a thread environment. Procedures given to a progress record are lambdas
 * without captures, so they report through static variables.
 */
#include "cos/cos_document.h"
#include "frame/colour/colour_small.h"
#include "frame/colour/tests/colour_env.h"
#include "frame/start/core_start.h"
#include "support/core/as_resources.h"
#include "support/text/as_text.h"

namespace {

// The colour fixture with the whole core started on the thread instead of a bare record.
class ColourCoreTest : public ColourStateTest {
 protected:
  void SetUp() override {
    ColourStateTest::SetUp();
    // The base has already made a bare record; it goes first, so that the core start begins on a
    // thread without one.
    CoreDestroyThreadGlobals();
    ASSERT_EQ(RaisedBy([] { CoreStart(nullptr); }), 0u);
  }
  // The front end stops before the core. The stop must leave no record, so the base's own destroy
  // call then finds none.
  void TearDown() override {
    EXPECT_EQ(RaisedBy([] {
                CoreFrontEndStop();
                CoreStop();
              }),
              0u);
    EXPECT_EQ(CoreGetThreadGlobals(), nullptr);
    ColourStateTest::TearDown();
  }
};

TEST_F(ColourCoreTest, DeviceSpacesAreBuiltAgainAfterTheCoreStart) {
  // This holder keeps the old space alive across the restart. Its address therefore cannot be
  // reused, and the comparison of addresses below proves that a new space was built.
  const CTesselContainerRef before = CoreGetD65CMYKColorSpace();
  ASSERT_FALSE(before.Empty());
  ColorSettingsPtr settings = CoreGetColorSettings();
  ASSERT_EQ(RaisedBy([] {
              CoreFrontEndStop();
              CoreStop();
              CoreStart(nullptr);
            }),
            0u);
  EXPECT_TRUE(Globals().d65CMYK.Empty());
  EXPECT_FALSE(Globals().colorSettings);
  const CTesselContainerRef after = CoreGetD65CMYKColorSpace();
  EXPECT_FALSE(after.Empty());
  EXPECT_NE(after.Get(), before.Get());
  // The stop dropped the thread's own references; what is left is held here.
  EXPECT_EQ(settings.shares(), 1);
}

TEST_F(ColourCoreTest, NumberPairsAndNonNullEntries) {
  CosDoc doc = CosDocCreate(0);
  CosObj array = CosNewArray(doc, 0, 4);
  const float values[] = {0, 1, 0.5f, 0.25f};
  for (int i = 0; i < 4; ++i) CosArrayPut(array, i, CosNewFloat(doc, 0, values[i]));
  float pairs[4] = {};
  // The four numbers are read as the pairs (0, 1) and (0.5, 0.25). With the last argument true,
  // each pair must also not descend, which the second one breaks.
  EXPECT_TRUE(ReadNumberPairs(2, pairs, array, false));
  EXPECT_EQ(pairs[2], 0.5f);
  EXPECT_EQ(pairs[3], 0.25f);
  EXPECT_FALSE(ReadNumberPairs(2, pairs, array, true));   // 0.5 > 0.25
  EXPECT_FALSE(ReadNumberPairs(1, pairs, array, false));  // not exactly twice the count
  // Six entries are exactly three pairs, so the length is right and only the null can make the
  // read fail. The count below is then 6 - 1 = 5.
  CosArrayPut(array, 4, CosNewNull());
  CosArrayPut(array, 5, CosNewInteger(doc, 0, 3));
  EXPECT_FALSE(ReadNumberPairs(3, pairs, array, false));  // a null is no number
  EXPECT_EQ(CosCountNonNullEntries(array), 5);

  CosObj dict = CosNewDict(doc, 0);
  CosDictPutByString(dict, "A", CosNewInteger(doc, 0, 1));
  CosDictPutByString(dict, "B", CosNewNull());
  CosDictPutByString(dict, "C", array);
  // A and C count and the null B does not; the array under C is one value, whatever it holds.
  EXPECT_EQ(CosCountNonNullEntries(dict), 2);
  EXPECT_EQ(CosCountNonNullEntries(CosNewInteger(doc, 0, 1)), 0);
  CosDocClose(doc);
}

}  // namespace

TEST(ColourSmall, ProcessColorantsAndZeroTerminatedLists) {
  ThreadEnv env(true);
  // Names are compared with their case: "b" belongs to family 3 and "B" does not. A name counts
  // only within its own family, so "Cyan" fails for family 0.
  const struct {
    const char* name;
    int32_t family;
    bool is;
  } cases[] = {{"Cyan", 2, true},  {"Black", 2, true}, {"Red", 2, false}, {"Blue", 1, true},
               {"L", 3, true},     {"b", 3, true},     {"B", 3, false},   {"Cyan", 0, false},
               {"Green", 1, true}, {"Spot", 2, false}};
  for (const auto& c : cases)
    EXPECT_EQ(IsProcessColorant(ASAtomFromString(c.name), c.family), c.is) << c.name;
  const int32_t list[] = {4, 9, 2, 0, 7};
  EXPECT_TRUE(IntListContains(list, 2));
  EXPECT_FALSE(IntListContains(list, 7));  // past the terminator
  EXPECT_FALSE(IntListContains(nullptr, 4));
}

TEST(ColourSmall, ProgressTextNeedsARecordThatReachesItsSetTextProcedure) {
  ThreadEnv env(true);
  static int calls = 0;
  ASProgressMonitorRec record{};
  record.setText = [](ASText, void*) { ++calls; };
  // The size ends the record just before setText, so the procedure must not be called although the
  // field is filled in.
  record.size = offsetof(ASProgressMonitorRec, setText);  // too short to carry it
  ProgressMonitorSetTextByID(&record, 1, nullptr);
  ProgressMonitorSetTextByID(nullptr, 1, nullptr);
  EXPECT_EQ(calls, 0);
  void* block = CoreCallocOrRaise(16);
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<unsigned char*>(block)[i], 0);
  ASFree(block);
}

namespace {

TEST_F(ColourCoreTest, ProgressTextComesFromTheStringResourceInTheHostEncoding) {
  static const char* const kTexts[] = {"Converting colours", ""};
  ASStringResourceRegister(987650, kTexts, 2);
  static std::string shown;
  static void* shownValue = nullptr;
  ASProgressMonitorRec record{};
  record.size = sizeof record;
  record.setText = [](ASText text, void* value) {
    shown = ASTextGetEncoded(text, 0);
    shownValue = value;
  };
  int value = 0;
  // The ID is the registered base plus an index: 987650 gives the first text, 987651 the empty
  // second one, and 987652 lies one past the two registered.
  ProgressMonitorSetTextByID(&record, 987650, &value);
  EXPECT_EQ(shown, "Converting colours");
  EXPECT_EQ(shownValue, &value);
  shown.clear();
  ProgressMonitorSetTextByID(&record, 987651, &value);  // empty: nothing shown
  ProgressMonitorSetTextByID(&record, 987652, &value);  // missing
  EXPECT_EQ(shown, "");
}

}  // namespace
