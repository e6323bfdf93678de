// Page labels: label dictionaries, texts of each style, lookup of ranges, and finding pages by
// their labels.
#include <climits>

#include "document/tests/labels_env.h"

namespace labels_test {
namespace {

class LabelLookupTest : public LabelsTest {
 protected:
  // Labels pages 0 to 3 in lower-case roman from i, and pages 4 onward with the prefix A- and
  // decimals from 5, so page p of the second range shows 5 + p - 4: page 9 is A-10. The ASSERT
  // ends just this helper, not the test that calls it.
  void TwoRanges() {
    ASSERT_EQ(RaisedBy([&] { SetTree({{0, Label("r")}, {4, Label("D", "A-", 5)}}); }), 0u);
  }
};

TEST_F(LabelLookupTest, RomanThenPrefixedDecimal) {
  TwoRanges();
  const char* expected[] = {"i", "ii", "iii", "iv", "A-5", "A-6", "A-7", "A-8", "A-9", "A-10"};
  for (int page = 0; page < 10; ++page) EXPECT_EQ(LabelOf(page), expected[page]) << page;
  // Finding runs the same sum backwards: A-6 is 6 - 5 + 4, page 5. A number in parentheses is a
  // page's position counted from 1, so (7) is page 6 whatever its label, and (11) lies past the
  // ten pages. Spaces around the text are ignored.
  EXPECT_EQ(Find("A-6"), 5);
  EXPECT_EQ(Find("iii"), 2);
  EXPECT_EQ(Find("(7)"), 6);
  EXPECT_EQ(Find(" A-5 "), 4);
  EXPECT_EQ(Find("A-11"), -1);  // past the last page
  EXPECT_EQ(Find("v"), -1);     // roman range ends at page 3
  EXPECT_EQ(Find("(11)"), -1);
  EXPECT_EQ(Find(""), -1);

  ASInt32 first = 0, last = 0;
  CosObj label = CosNewNull();
  ASSERT_EQ(RaisedBy([&] { label = PDDocGetPageLabel(doc, 6, &first, &last); }), 0u);
  EXPECT_EQ(first, 4);
  EXPECT_EQ(last, 9);
  EXPECT_EQ(PDPageLabelGetStart(label), 5);
  // Page 10 is one past the end: the call raises nothing and answers a null label with both bounds
  // at -1.
  ASSERT_EQ(RaisedBy([&] { label = PDDocGetPageLabel(doc, 10, &first, &last); }), 0u);
  EXPECT_EQ(CosObjGetType(label), CosNull);
  EXPECT_EQ(first, -1);
  EXPECT_EQ(last, -1);
}

TEST_F(LabelLookupTest, PlainNumbersWithoutLabelsOrWithTheSettingOff) {
  EXPECT_EQ(LabelOf(0), "1");
  EXPECT_EQ(LabelOf(9), "10");
  EXPECT_EQ(Find("7"), 6);
  EXPECT_EQ(Find("11"), -1);
  TwoRanges();
  // With the setting off the tree stays in the document but is passed over in both directions.
  // Turned on again, the same tree gives A-5 for page 4.
  CoreSetPrefPageLabelFlag(0);
  EXPECT_EQ(LabelOf(0), "1");
  EXPECT_EQ(LabelOf(4), "5");
  EXPECT_EQ(Find("5"), 4);
  CoreSetPrefPageLabelFlag(1);
  EXPECT_EQ(LabelOf(4), "A-5");
  // Pages before the first range have no label either.
  ASSERT_EQ(RaisedBy([&] { SetTree({{2, Label("r")}}); }), 0u);
  EXPECT_EQ(LabelOf(1), "2");
  EXPECT_EQ(LabelOf(2), "i");
}

TEST_F(LabelLookupTest, BufferTakesWhatFitsAndAnswersTheWholeLength) {
  TwoRanges();
  // Filled with x, so the null at the end must come from the call. A-10 has four characters and
  // the buffer has room for three and the null; the answer 4 is the whole length, which tells a
  // caller that the text was cut.
  char buffer[4] = {'x', 'x', 'x', 'x'};
  ASInt32 length = 0;
  ASSERT_EQ(RaisedBy([&] { length = PDDocGetPageLabelString(doc, 9, buffer, sizeof buffer); }), 0u);
  EXPECT_EQ(length, 4);
  EXPECT_STREQ(buffer, "A-1");
}

TEST(LabelNumberTextTest, RomanAndLetterTexts) {
  struct Case {
    char style;
    long long n;
    const char* text;
  };
  // Letters repeat instead of counting on: 27 is one past z and gives aa, 28 gives bb, and 53 = 2
  // * 26 + 1 gives aaa. Zero and negative numbers have no text.
  const Case cases[] = {
      {'a', 1, "a"},     {'a', 26, "z"},         {'a', 27, "aa"},          {'a', 28, "bb"},
      {'a', 53, "aaa"},  {'a', 0, ""},           {'r', 4, "iv"},           {'r', 9, "ix"},
      {'r', 14, "xiv"},  {'r', 45, "xlv"},       {'r', 49, "xlix"},        {'r', 99, "xcix"},
      {'r', 450, "cdl"}, {'r', 1994, "mcmxciv"}, {'r', 3999, "mmmcmxcix"}, {'r', 0, ""},
      {'r', -3, ""},
  };
  for (const Case& c : cases) {
    char buffer[100] = {};
    ASInt32 length = c.style == 'r' ? PDPageLabelRomanText(c.n, buffer, sizeof buffer)
                                    : PDPageLabelLetterText(c.n, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.text) << c.n;
    EXPECT_EQ(length, static_cast<ASInt32>(strlen(c.text)));
  }
  // A small buffer keeps the last letters; letters stop at the buffer's size.
  char small[4] = {};
  // Here the answer counts the characters written, unlike PDDocGetPageLabelString: 3999 has nine
  // letters, of which the last three fit before the null.
  EXPECT_EQ(PDPageLabelRomanText(3999, small, sizeof small), 3);
  EXPECT_STREQ(small, "cix");
  EXPECT_EQ(PDPageLabelLetterText(26 * 10, small, sizeof small), 3);
  EXPECT_STREQ(small, "zzz");
  char big[100] = {};
  // The number asks for far more letters than the buffer holds, so the text stops at 99 and leaves
  // room for the null.
  EXPECT_EQ(PDPageLabelLetterText(LLONG_MAX, big, sizeof big), 99);
}

TEST(LabelNumberTextTest, LenientRomanParser) {
  struct Case {
    const char* text;
    long long value;
  };
  // The values fit one rule: a digit smaller than the one after it is taken away, the others are
  // added. So iiv is 1 - 1 + 5 = 5, and mxmiv is 1000 - 10 + 1000 - 1 + 5 = 1994.
  const Case cases[] = {{"xix", 19},     {"ic", 99},        {"iiv", 5},  {"mcmxciv", 1994},
                        {"mxmiv", 1994}, {"MCMXCIV", 1994}, {"xlv", 45}, {"mmmcmxcix", 3999}};
  for (const Case& c : cases) {
    ASInt64 value = 0;
    EXPECT_TRUE(PDPageLabelRomanValue(c.text, static_cast<ASInt32>(strlen(c.text)), &value));
    EXPECT_EQ(value, c.value) << c.text;
  }
  ASInt64 value = 0;
  EXPECT_FALSE(PDPageLabelRomanValue("xiz", 3, &value));
}

TEST_F(LabelLookupTest, StylesShowAndParseBack) {
  ASSERT_EQ(RaisedBy([&] {
              SetTree({{0, Label("R", nullptr, 1994)},
                       {1, Label("a", nullptr, 28)},
                       {2, Label("A")},
                       {3, Label(nullptr, "Cover")},
                       {4, Label("D", nullptr, INT_MAX)}});
            }),
            0u);
  EXPECT_EQ(LabelOf(0), "MCMXCIV");
  EXPECT_EQ(LabelOf(1), "bb");
  EXPECT_EQ(LabelOf(2), "A");
  EXPECT_EQ(LabelOf(3), "Cover");
  // St + p - first past 2^31 is counted in 64 bits.
  EXPECT_EQ(LabelOf(9), "2147483652");
  EXPECT_EQ(Find("MCMXCIV"), 0);
  // The lenient parser reads MXMIV as 1994 too, but the case must match the range's style, so
  // mcmxciv is not found. bc fails because a letter number repeats one letter.
  EXPECT_EQ(Find("MXMIV"), 0);
  EXPECT_EQ(Find("mcmxciv"), -1);
  EXPECT_EQ(Find("bb"), 1);
  EXPECT_EQ(Find("bc"), -1);
  EXPECT_EQ(Find("Cover"), 3);
  EXPECT_EQ(Find("2147483652"), 9);
  EXPECT_EQ(Find("99999999999999999999999"), -1);
}

TEST_F(LabelLookupTest, LabelDictionariesAndTheirChecks) {
  struct Case {
    const char* style;
    int start;
    bool valid;
  };
  // A start of 0 passed to Label must not reach the dictionary, since an St of 0, put in by hand
  // below, makes a label invalid.
  const Case cases[] = {{"D", 0, true}, {"Q", 0, false}, {"None", 3, true}, {nullptr, 0, true}};
  for (const Case& c : cases) {
    CosObj label = Label(c.style, nullptr, c.start);
    EXPECT_EQ(PDPageLabelIsValid(label) != 0, c.valid) << (c.style ? c.style : "-");
  }
  CosObj zero = Label("D");
  CosDictPut(zero, A("St"), CosNewInteger(cos, 0, 0));
  EXPECT_FALSE(PDPageLabelIsValid(zero));
  EXPECT_EQ(RaisedBy([&] { PDPageLabelCheck(zero); }), kPDErrBadPageLabel);
  EXPECT_EQ(RaisedBy([&] { PDPageLabelCheck(Label("Q")); }), 0x20030004u);
  // The getters do not raise on the invalid dictionary but answer defaults: start 1, and style
  // None although it was made with D.
  EXPECT_EQ(PDPageLabelGetStart(zero), 1);
  EXPECT_EQ(PDPageLabelGetStyle(zero), A("None"));
  EXPECT_TRUE(PDPageLabelEqual(Label("r", "x", 2), Label("r", "x", 2)));
  EXPECT_FALSE(PDPageLabelEqual(Label("r", "x", 2), Label("r", "y", 2)));

  CosObj made = CosNewNull();
  ASSERT_EQ(RaisedBy([&] { made = PDPageLabelNew(doc, A("R"), "P-", 2, 1); }), 0u);
  EXPECT_TRUE(CosObjIsIndirect(made));
  EXPECT_FALSE(CosDictKnown(made, A("St")));
  EXPECT_TRUE(PDPageLabelEqual(made, Label("R", "P-", 1)));

  PDDoc locked = NewDoc({0});
  perm_test::FakeSecurity fake;
  fake.answers[{kPermObjDocument, kPermOpModify}] = kPermDenied;
  Secure(locked, &fake);
  EXPECT_EQ(RaisedBy([&] { PDPageLabelNew(locked, A("D"), nullptr, 0, 1); }), 0x40030028u);
}

TEST_F(LabelLookupTest, TreeWithKidsAndALoop) {
  CosObj leafA = CosNewDict(cos, 1), leafB = CosNewDict(cos, 1);
  auto fill = [&](CosObj leaf, int low, int high) {
    CosObj nums = CosNewArray(cos, 0, 4);
    CosArrayInsert(nums, 0, CosNewInteger(cos, 0, low));
    CosArrayInsert(nums, 1, Label("D", "lo", 1));
    CosArrayInsert(nums, 2, CosNewInteger(cos, 0, high));
    CosArrayInsert(nums, 3, Label("D", "hi", 1));
    CosDictPut(leaf, A("Nums"), nums);
    CosObj limits = CosNewArray(cos, 0, 2);
    CosArrayInsert(limits, 0, CosNewInteger(cos, 0, low));
    CosArrayInsert(limits, 1, CosNewInteger(cos, 0, high));
    CosDictPut(leaf, A("Limits"), limits);
  };
  fill(leafA, 0, 3);
  fill(leafB, 6, 8);
  CosObj root = CosNewDict(cos, 1);
  CosObj kids = CosNewArray(cos, 0, 2);
  CosArrayInsert(kids, 0, leafA);
  CosArrayInsert(kids, 1, leafB);
  CosDictPut(root, A("Kids"), kids);
  ASInt32 key = 0;
  // No key is 5, and it falls between the leaves' limits 0 to 3 and 6 to 8. With true the search
  // takes the nearest key below, 3, from the earlier leaf; with false the next one above, 6. Past
  // the last key the first way gives 8 and the second -1.
  PDPageLabelTreeFind(root, 5, &key, true);
  EXPECT_EQ(key, 3);
  PDPageLabelTreeFind(root, 5, &key, false);
  EXPECT_EQ(key, 6);
  PDPageLabelTreeFind(root, 9, &key, false);
  EXPECT_EQ(key, -1);
  PDPageLabelTreeFind(root, 100, &key, true);
  EXPECT_EQ(key, 8);

  // A node that lists itself as its kid ends the lookup as not found.
  CosObj loop = CosNewDict(cos, 1);
  CosObj loopKids = CosNewArray(cos, 0, 1);
  CosArrayInsert(loopKids, 0, loop);
  CosDictPut(loop, A("Kids"), loopKids);
  // The limits include 5, so the search has a reason to go down into the node, which leads to
  // itself.
  CosObj limits = CosNewArray(cos, 0, 2);
  CosArrayInsert(limits, 0, CosNewInteger(cos, 0, 0));
  CosArrayInsert(limits, 1, CosNewInteger(cos, 0, 100));
  CosDictPut(loop, A("Limits"), limits);
  CosObj value = PDPageLabelTreeFind(loop, 5, &key, true);
  EXPECT_EQ(key, -1);
  EXPECT_EQ(CosObjGetType(value), CosNull);
  CosDictPut(Catalog(doc), A("PageLabels"), loop);
  EXPECT_EQ(LabelOf(3), "4");
  EXPECT_EQ(Find("4"), 3);
}

}  // namespace
}  // namespace labels_test
