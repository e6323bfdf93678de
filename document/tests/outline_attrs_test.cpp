// Outline item attributes: titles in both byte orders and short buffers, colours within the
// tolerance, style flags, and the Dest-or-A target rule with its caught-error form.
#include "cos/cos_streams.h"
#include "document/tests/outline_test_env.h"

namespace {

using outline_test::OutlineTest;

// Sets and reads the attributes of a single outline item, checking both the dictionary keys left
// behind and the notices sent. SetUp makes a new item titled "plain" for each test, not linked
// into any outline tree. Writing keys straight into the dictionary adds nothing to seen, so what
// the tests find there comes from the PDBookmark setters, which announce a change as 45 followed
// by 46.
class OutlineAttrsTest : public OutlineTest {
 protected:
  void SetUp() override {
    OutlineTest::SetUp();
    item = Item("plain");
  }
  // The length goes along with the bytes, so the zero bytes inside a two-byte title are kept.
  void SetTitleBytes(const std::string& bytes) {
    CosDictPut(item, A("Title"),
               CosNewString(cos, 0, bytes.data(), static_cast<ASInt32>(bytes.size())));
  }
  // Converts to 16.16 fixed point; adding 0.5 before the cut rounds values from zero up, so 0.5
  // gives 32768 and 0.501 gives 32834.
  static PDColorValueRec Rgb(double r, double g, double b) {
    auto fx = [](double v) { return static_cast<ASFixed>(v * 65536.0 + 0.5); };
    return {kPDColorSpaceRGB, {fx(r), fx(g), fx(b), 0}};
  }
  CosObj item;
};

TEST_F(OutlineAttrsTest, TitlesComeBackBigEndianAndCutToTheBuffer) {
  // The mark FF FE is followed by three little-endian units: 0x0041, 0x0042 and 0x0201. The
  // literal is split because the A would otherwise be read as a further hex digit of the escape
  // before it.
  SetTitleBytes(std::string("\xFF\xFE" "A\0B\0\x01\x02", 8));
  char buffer[32];
  // A null buffer asks for the length alone. The 8 counts the mark but not the two closing zero
  // bytes, which the ten-byte comparison below includes.
  ASSERT_EQ(PDBookmarkGetTitle(item, nullptr, 0), 8);
  ASSERT_EQ(PDBookmarkGetTitle(item, buffer, sizeof buffer), 8);
  EXPECT_EQ(std::string(buffer, 10), std::string("\xFE\xFF\0A\0B\x02\x01\0\0", 10));

  SetTitleBytes("plain");
  buffer[0] = 'x';
  // One byte has room for the closing zero only; four bytes hold three characters and the zero.
  EXPECT_EQ(PDBookmarkGetTitle(item, buffer, 1), 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(PDBookmarkGetTitle(item, buffer, 4), 3);
  EXPECT_STREQ(buffer, "pla");
  EXPECT_EQ(PDBookmarkGetTitle(item, buffer, 0), 0) << "no room: nothing copied";
  SetTitleBytes(std::string("\xFE\xFF\0A", 4));
  EXPECT_EQ(PDBookmarkGetTitle(item, buffer, 1), 0);
  CosDictRemove(item, A("Title"));
  EXPECT_EQ(PDBookmarkGetTitle(item, buffer, 8), 0);
}

TEST_F(OutlineAttrsTest, SettingTheSameTitleSendsNothing) {
  ASSERT_EQ(RaisedBy([&] { PDBookmarkSetTitle(item, "plain", 5); }), 0u);
  EXPECT_TRUE(seen.empty());
  ASSERT_EQ(RaisedBy([&] { PDBookmarkSetTitle(item, "new", 3); }), 0u);
  EXPECT_EQ(Numbers(), (std::vector<int>{45, 46}));
  EXPECT_EQ(Title(item), "new");
}

TEST_F(OutlineAttrsTest, ColoursWithinToleranceAndBlackAsAbsence) {
  PDColorValueRec red = Rgb(1, 0, 0), black = Rgb(0, 0, 0), out{};
  ASSERT_EQ(RaisedBy([&] { PDBookmarkSetColor(item, &black); }), 0u);
  EXPECT_TRUE(seen.empty()) << "black on an item without C";
  EXPECT_FALSE(CosDictKnown(item, A("C")));

  ASSERT_EQ(RaisedBy([&] { PDBookmarkSetColor(item, &red); }), 0u);
  ASSERT_TRUE(PDBookmarkGetColor(item, &out));
  EXPECT_EQ(out.value[0], 0x10000);
  ASSERT_EQ(RaisedBy([&] { PDBookmarkSetColor(item, &black); }), 0u);
  // Black is stored by removing C, so reading the colour afterwards answers false.
  EXPECT_FALSE(CosDictKnown(item, A("C")));
  EXPECT_FALSE(PDBookmarkGetColor(item, &out));
  EXPECT_EQ(out.space, kPDColorSpaceRGB);

  // The blue parts differ by 66 of 65536, about 0.001, which counts as the same colour: no notice
  // is sent and C keeps 0.5.
  PDColorValueRec grey = Rgb(0.5, 0.5, 0.5), near = Rgb(0.5, 0.5, 0.501);
  ASSERT_EQ(RaisedBy([&] { PDBookmarkSetColor(item, &grey); }), 0u);
  CosObj before = CosDictGet(item, A("C"));
  seen.clear();
  ASSERT_EQ(RaisedBy([&] { PDBookmarkSetColor(item, &near); }), 0u);
  EXPECT_TRUE(seen.empty());
  EXPECT_FLOAT_EQ(CosFloatValue(CosArrayGet(before, 2)), 0.5f);

  PDColorValueRec cmyk{kPDColorSpaceCMYK, {0, 0, 0, 0x10000}};
  EXPECT_EQ(RaisedBy([&] { PDBookmarkSetColor(item, &cmyk); }), 0x20030003u);
  EXPECT_EQ(RaisedBy([&] { PDBookmarkSetColor(item, nullptr); }), 0x40000003u);
}

TEST_F(OutlineAttrsTest, FlagsZeroRemovesTheKey) {
  ASSERT_EQ(RaisedBy([&] { PDBookmarkSetFlags(item, 3); }), 0u);
  EXPECT_EQ(PDBookmarkGetFlags(item), 3);
  ASSERT_EQ(RaisedBy([&] { PDBookmarkSetFlags(item, 0); }), 0u);
  EXPECT_FALSE(CosDictKnown(item, A("F")));
  EXPECT_EQ(Numbers(), (std::vector<int>{45, 46, 45, 46}));
}

TEST_F(OutlineAttrsTest, TargetRuleByKind) {
  CosObj action = CosNewDict(cos, 0);
  CosDictPut(action, A("S"), Name(cos, "URI"));
  CosObj dest = CosNewArray(cos, 0, 2);
  CosDictPut(item, A("A"), action);
  // Both keys are put in by hand, a state that PDBookmarkSetAction does not leave: it writes one
  // and removes the other.
  CosDictPut(item, A("Dest"), Name(cos, "chap"));
  EXPECT_EQ(CosObjGetType(PDBookmarkGetAction(item)), CosName) << "Dest is read first";

  ASSERT_EQ(RaisedBy([&] { PDBookmarkSetAction(item, action); }), 0u);
  EXPECT_FALSE(CosDictKnown(item, A("Dest")));
  EXPECT_TRUE(CosObjEqual(PDBookmarkGetAction(item), action));

  // An integer is neither an action nor a destination. The refusal leaves the item as it was, with
  // the old A and no Dest.
  EXPECT_EQ(RaisedBy([&] { PDBookmarkSetAction(item, CosNewInteger(cos, 0, 5)); }), 0x2003002Eu);
  EXPECT_TRUE(CosObjEqual(CosDictGet(item, A("A")), action));
  EXPECT_FALSE(CosDictKnown(item, A("Dest")));

  CosObj stream = CosNewNull();
  ASSERT_EQ(RaisedBy([&] {
              ASStm in = ASMemStmOpenRead("x", 1);
              stream = CosNewStream(cos, 1, in, 0, 1, CosNewDict(cos, 0), CosNewNull(), 1);
              ASStmClose(in);
            }),
            0u);
  EXPECT_EQ(RaisedBy([&] { PDDictSetActionOrDest(item, stream); }), 0x2003002Eu);

  ASSERT_EQ(RaisedBy([&] { PDBookmarkSetAction(item, dest); }), 0u);
  EXPECT_FALSE(CosDictKnown(item, A("A")));
  ASSERT_EQ(RaisedBy([&] { PDBookmarkRemoveAction(item); }), 0u);
  EXPECT_TRUE(CosObjIsNull(PDBookmarkGetAction(item)));
  // Three calls changed the target, so the fourth pair comes from a refused one: a pair of notices
  // does not prove that the item changed.
  EXPECT_EQ(CountOf(45), 4);
  EXPECT_EQ(CountOf(46), 4);
}

}  // namespace
