// Page transitions and display duration: validity, the duration conversions, the getters'
// defaults and re-raise switch, and setters that write only what changes.
#include "document/pd_page_transition.h"
#include "document/tests/page_edit_env.h"

namespace {

using page_edit_test::PageEditTest;
using page_edit_test::PagesPdf;
using page_edit_test::TreeNotice;

// Gives each test a one-page document with its page acquired, and builds transition dictionaries
// by hand so that malformed ones can be tried too.
class TransitionTest : public PageEditTest {
 protected:
  void SetUp() override {
    PageEditTest::SetUp();
    pdf = OpenPdf(PagesPdf(1), "in.pdf");
    ASSERT_NE(pdf, nullptr);
    cosDoc = PDDocGetCosDoc(pdf);
    ASSERT_EQ(RaisedBy([&] { page = PDDocAcquirePage(pdf, 0); }), 0u);
  }
  // The raise switch outlives a test, so it is turned off here even if an assertion ended the test
  // early. The page is null when SetUp stopped before acquiring it.
  void TearDown() override {
    CoreSetRaiseCaughtErrors(0);
    if (page) RaisedBy([&] { PDPageRelease(page); });
    PageEditTest::TearDown();
  }
  // With a null key the value is ignored. Without the style the dictionary lacks S, which makes it
  // an invalid transition.
  CosObj TransWith(const char* key, CosObj value, bool withStyle = true) {
    CosObj trans = CosNewDict(cosDoc, 1);
    if (withStyle) CosDictPut(trans, A("S"), CosNewName(cosDoc, 0, A("Wipe")));
    if (key) CosDictPut(trans, A(key), value);
    return trans;
  }

  PDDoc pdf = nullptr;
  CosDoc cosDoc = nullptr;
  PDPage page = nullptr;
};

// 0x10000 is 1.0 in 16.16 and also what the getter answers when D is absent, so leaving it out
// loses nothing. 0x28000 is 2.5 and has to be stored, as a real.
TEST_F(TransitionTest, NewTransitionsWriteDOnlyWhenNotOneSecond) {
  PDTrans plain{};
  PDTrans slow{};
  ASSERT_EQ(RaisedBy([&] {
              plain = PDTransNew(pdf, A("Dissolve"), 0x10000);
              slow = PDTransNewFromCosDoc(cosDoc, A("Split"), 0x28000);
            }),
            0u);
  EXPECT_TRUE(CosObjIsIndirect(plain));
  EXPECT_FALSE(CosDictKnown(plain, A("D")));
  EXPECT_EQ(PDTransGetDuration(plain), 0x10000);
  EXPECT_EQ(PDTransGetSubtype(plain), A("Dissolve"));
  EXPECT_EQ(CosObjGetType(CosDictGet(slow, A("D"))), CosReal);
  EXPECT_EQ(PDTransGetDuration(slow), 0x28000);
}

// Integers outside the 16.16 range are pinned to its ends, so 40000 gives the largest value and
// -40000 the smallest. -32767 still fits and converts exactly: -32767 * 65536 is 0x80010000. A D
// that is not a number counts as one second.
TEST_F(TransitionTest, DurationsConvertTo16Dot16) {
  struct Case {
    const char* name;
    CosObj d;
    ASFixed expected;
  };
  const Case cases[] = {
      {"integer 40000", CosNewInteger(cosDoc, 0, 40000), 0x7FFFFFFF},
      {"integer -40000", CosNewInteger(cosDoc, 0, -40000), static_cast<ASFixed>(0x80000000u)},
      {"integer 3", CosNewInteger(cosDoc, 0, 3), 0x30000},
      {"integer -32767", CosNewInteger(cosDoc, 0, -32767), static_cast<ASFixed>(0x80010000u)},
      {"real 2.5", CosNewFloat(cosDoc, 0, 2.5f), 0x28000},
      {"name", CosNewName(cosDoc, 0, A("Fast")), 0x10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PDTransGetDuration(TransWith("D", c.d)), c.expected);
  }
  // A missing D gives the same one second.
  EXPECT_EQ(PDTransGetDuration(TransWith(nullptr, CosNewNull())), 0x10000);
}

TEST_F(TransitionTest, ValidityNeedsADictionaryWithS) {
  const CosObj valid = TransWith(nullptr, CosNewNull());
  const CosObj noStyle = TransWith("D", CosNewInteger(cosDoc, 0, 2), false);
  EXPECT_TRUE(PDTransIsValid(valid));
  EXPECT_FALSE(PDTransIsValid(noStyle));
  EXPECT_FALSE(PDTransIsValid(CosNewInteger(cosDoc, 0, 1)));
  EXPECT_TRUE(CosObjIsNull(PDTransFromCosObj(noStyle)));
  EXPECT_TRUE(CosObjEqual(PDTransFromCosObj(valid), valid));
  // PDTransFromCosObj turns an invalid dictionary into null, while this call raises for the same
  // object.
  EXPECT_EQ(RaisedBy([&] { PDTransGetCosObj(noStyle); }), 0x20030004u);
  EXPECT_TRUE(PDTransEqual(CosNewNull(), CosNewNull()));
  EXPECT_TRUE(PDTransEqual(valid, valid));
  EXPECT_FALSE(PDTransEqual(valid, CosNewNull()));
  // An invalid transition is not equal even to itself, though two nulls are equal.
  EXPECT_FALSE(PDTransEqual(noStyle, noStyle));
  // Equality goes by object, not content: both dictionaries hold the same S and still differ.
  EXPECT_FALSE(PDTransEqual(valid, TransWith(nullptr, CosNewNull())));
}

// Two kinds of bad input are told apart: an S of the wrong type, and no S at all. With the switch
// off both end in a default; with it on they raise different codes.
TEST_F(TransitionTest, GettersAnswerDefaultsUnlessAskedToRaise) {
  const CosObj badStyle = TransWith(nullptr, CosNewNull(), false);
  CosDictPut(badStyle, A("S"), CosNewInteger(cosDoc, 0, 5));
  EXPECT_EQ(PDTransGetSubtype(badStyle), A("Unknown"));
  EXPECT_EQ(A("Unknown"), 92u);
  // D holds a usable 2, yet the answer is one second, because without S the transition is invalid
  // and its D is not used.
  EXPECT_EQ(PDTransGetDuration(TransWith("D", CosNewInteger(cosDoc, 0, 2), false)), 0x10000);
  // Having a transition and getting one differ: an entry without S is reported as present, but the
  // getter answers null.
  CosDictPut(PDPageGetCosObj(page), A("Trans"), TransWith("D", CosNewNull(), false));
  EXPECT_TRUE(PDPageHasTransition(page));
  EXPECT_TRUE(CosObjIsNull(PDPageGetTransition(page)));

  // From here the errors hidden above reach the caller; TearDown turns the switch off again.
  CoreSetRaiseCaughtErrors(1);
  EXPECT_EQ(RaisedBy([&] { PDTransGetSubtype(badStyle); }), 0x20010012u);
  EXPECT_EQ(RaisedBy([&] { PDPageGetTransition(page); }), 0x20030004u);
  EXPECT_EQ(RaisedBy([&] { PDTransGetDuration(CosNewNull()); }), 0x20030004u);
}

TEST_F(TransitionTest, PageTransitionIsSetReplacedAndRemoved) {
  const CosObj dict = PDPageGetCosObj(page);
  EXPECT_FALSE(PDPageHasTransition(page));
  EXPECT_TRUE(CosObjIsNull(PDPageGetTransition(page)));
  const PDTrans trans = PDTransNew(pdf, A("Box"), 0x20000);
  ASSERT_EQ(RaisedBy([&] { PDPageSetTransition(page, trans); }), 0u);
  EXPECT_TRUE(CosObjEqual(PDPageGetTransition(page), trans));
  // Setting null removes the key instead of storing a null value.
  ASSERT_EQ(RaisedBy([&] { PDPageSetTransition(page, CosNewNull()); }), 0u);
  EXPECT_FALSE(CosDictKnown(dict, A("Trans")));

  // An invalid entry is replaced by nothing when the caller asks for no transition.
  CosDictPut(dict, A("Trans"), CosNewInteger(cosDoc, 0, 1));
  ASSERT_EQ(RaisedBy([&] { PDPageSetTransition(page, CosNewNull()); }), 0u);
  EXPECT_FALSE(CosDictKnown(dict, A("Trans")));
}

// 0xFFFF0000 is -1.0 in 16.16 and stands for no duration in both directions: the getter answers it
// when Dur is absent, and setting it deletes the key. 0x48000 is 4.5 and is stored as a real.
TEST_F(TransitionTest, PageDurationIsAbsentAsMinusOneAndRemovedByIt) {
  const CosObj dict = PDPageGetCosObj(page);
  EXPECT_EQ(PDPageGetDuration(page), static_cast<ASFixed>(0xFFFF0000u));
  ASSERT_EQ(RaisedBy([&] { PDPageSetDuration(page, 0x48000); }), 0u);
  EXPECT_EQ(CosObjGetType(CosDictGet(dict, A("Dur"))), CosReal);
  EXPECT_EQ(PDPageGetDuration(page), 0x48000);
  ASSERT_EQ(RaisedBy([&] { PDPageSetDuration(page, static_cast<ASFixed>(0xFFFF0000u)); }), 0u);
  EXPECT_FALSE(CosDictKnown(dict, A("Dur")));

  // Written directly into the dictionary to get values past the setter: 40000 is pinned to the
  // largest 16.16 value, and a name reads as no duration.
  CosDictPut(dict, A("Dur"), CosNewInteger(cosDoc, 0, 40000));
  EXPECT_EQ(PDPageGetDuration(page), 0x7FFFFFFF);
  CosDictPut(dict, A("Dur"), CosNewName(cosDoc, 0, A("Long")));
  EXPECT_EQ(PDPageGetDuration(page), static_cast<ASFixed>(0xFFFF0000u));
}

}  // namespace
