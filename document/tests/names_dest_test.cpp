// View destinations: arrays made by fit type and page rotation, null members, pages of other
// documents, reading back, validity, and resolving names and strings through the catalog.
#include "document/pd_dest.h"
#include "document/pd_name_tree.h"
#include "document/pd_perm.h"
#include "document/tests/names_test_env.h"

namespace {

using names_test::NamesTest;
using names_test::OneDocTest;

// A fixed number has 16 fraction bits, so Fx(100) is 6553600. The product must fit a 32-bit int,
// which limits v to -32768 through 32767.
ASFixed Fx(int v) { return static_cast<ASFixed>(v * 65536); }

// The array as text: integers, reals to two places, names with a slash, "page" for a page
// dictionary.
std::string Text(CosObj array) {
  // Building one line of text lets a test compare the element count, order, types and values of a
  // destination at once. An element of an unexpected type shows as "?" and does not stop the loop.
  std::string out;
  for (ASInt32 i = 0; i < CosArrayLength(array); ++i) {
    CosObj e = CosArrayGet(array, i);
    if (!out.empty()) out += ' ';
    switch (CosObjGetType(e)) {
      case CosInteger: out += std::to_string(CosIntegerValue(e)); break;
      case CosReal: {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", CosFloatValue(e));
        out += text;
        break;
      }
      case CosName: out += std::string("/") + ASAtomGetString(CosNameValue(e)); break;
      case CosDict: out += "page"; break;
      case CosNull: out += "null"; break;
      default: out += "?";
    }
  }
  return out;
}

// The rotations are set in the constructor because SetUp, which runs after it, builds the document
// from them. Page index i is therefore turned by i times 90 degrees.
class DestTest : public OneDocTest {
 protected:
  DestTest() { rotations = {0, 90, 180, 270}; }
  // Acquires the page from the fixture's document but makes the destination for target when one is
  // given, which is how a page of a foreign document is passed. The array is turned into text
  // inside the guarded call, and page starts as null so that it is released only if it was
  // acquired.
  std::string Make(ASInt32 pageIndex, const char* fit, ASFixedRect rect, ASFixed zoom,
                   PDDoc target = nullptr) {
    std::string text;
    PDPage page = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                page = PDDocAcquirePage(doc, pageIndex);
                PDViewDest dest = PDViewDestCreate(target ? target : doc, page, A(fit), &rect, zoom);
                text = Text(dest);
              }),
              0u);
    if (page) PDPageRelease(page);
    return text;
  }
  static ASFixedRect Rect(int left, int top, int right, int bottom) {
    return {Fx(left), Fx(top), Fx(right), Fx(bottom)};
  }

};

// The same rectangle is used for each page. XYZ takes the corner that is at the top left once the
// page is turned: (100, 700) at 0, (100, 500) at 90, (300, 500) at 180 and (300, 700) at 270
// degrees. FitH and FitV take the coordinate of that corner that runs down or across the turned
// page, so at 90 degrees FitH gives the x value 100 and FitV the y value 500. FitR keeps left,
// bottom, right, top whatever the rotation.
TEST_F(DestTest, ArraysByFitTypeAndRotation) {
  const ASFixedRect r = Rect(100, 700, 300, 500);
  struct Case {
    ASInt32 page;
    const char* fit;
    const char* expected;
  } cases[] = {
      {1, "XYZ", "page /XYZ 100 500 1.50"},
      {0, "XYZ", "page /XYZ 100 700 1.50"},
      {2, "XYZ", "page /XYZ 300 500 1.50"},
      {3, "XYZ", "page /XYZ 300 700 1.50"},
      {1, "FitR", "page /FitR 100 500 300 700"},
      {3, "FitR", "page /FitR 100 500 300 700"},
      {0, "FitH", "page /FitH 700"},
      {1, "FitBH", "page /FitBH 100"},
      {2, "FitH", "page /FitH 500"},
      {3, "FitH", "page /FitH 300"},
      {0, "FitV", "page /FitV 100"},
      {1, "FitBV", "page /FitBV 500"},
      {2, "FitV", "page /FitV 300"},
      {3, "FitV", "page /FitV 700"},
      {0, "Fit", "page /Fit"},
      {2, "FitB", "page /FitB"},
  };
  // The zoom of 1.5 is passed for each fit type, but it may appear only in the XYZ arrays.
  for (const Case& c : cases)
    EXPECT_EQ(Make(c.page, c.fit, r, ASFloatToFixed(1.5f)), c.expected) << c.fit << " " << c.page;
}

TEST_F(DestTest, UnspecifiedValuesRoundingAndErrors) {
  ASFixedRect r = Rect(100, 700, 300, 500);
  r.left = kPDViewDestNull;
  EXPECT_EQ(Make(0, "XYZ", r, kPDViewDestNull), "page /XYZ null 700 null");
  // Halves round up; from 32767.5 the value stays 32767.
  const ASFixedRect big{0x7FFF8000, 0x00018000, 0x7FFFFFFF, -0x00018000};
  // FitR is written left, bottom, right, top. The bottom of -1.5 becomes -1 and the top of 1.5
  // becomes 2. Adding a half to 0x7FFF8000 would pass the largest signed 32-bit value, so the left
  // and right edges stay at 32767.
  EXPECT_EQ(Make(0, "FitR", big, 0), "page /FitR 32767 -1 32767 2");
  PDPage page = PDDocAcquirePage(doc, 0);
  EXPECT_EQ(RaisedBy([&] { PDViewDestCreate(doc, page, A("Fit2"), &r, 0); }), 0x2003002Eu);
  // With the cached permission refused, even a valid fit type must raise. It is granted again
  // afterwards, so the refusal covers this one call.
  PermCacheSet(doc, 1, 4, false);
  EXPECT_EQ(RaisedBy([&] { PDViewDestCreate(doc, page, A("Fit"), &r, 0); }), 0x40030028u);
  PermCacheSet(doc, 1, 4, true);
  PDPageRelease(page);
}

// The page belongs to the fixture's document and the destination to the other one, so the first
// element is the page's index and not the page dictionary.
TEST_F(DestTest, PageOfAnotherDocumentIsStoredByIndex) {
  PDDoc other = NewDoc({0});
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(Make(2, "Fit", Rect(0, 0, 0, 0), 0, other), "2 /Fit");
}

TEST_F(DestTest, AttributesReadBack) {
  // This page is turned by 90 degrees, yet the rectangle reads back as it went in, because FitR is
  // stored without regard to rotation.
  PDPage page = PDDocAcquirePage(doc, 1);
  PDViewDest dest;
  const ASFixedRect in = Rect(100, 700, 300, 500);
  ASSERT_EQ(RaisedBy([&] { dest = PDViewDestCreate(doc, page, A("FitR"), &in, 0); }), 0u);
  PDPageRelease(page);
  // The starting values differ from the expected ones, so an output the call leaves alone would
  // show.
  ASInt32 number = -5;
  ASAtom fit = 0;
  ASFixedRect out{};
  ASFixed zoom = 0;
  PDViewDestGetAttr(dest, &number, &fit, &out, &zoom);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(fit, A("FitR"));
  EXPECT_EQ(out.left, Fx(100));
  EXPECT_EQ(out.bottom, Fx(500));
  EXPECT_EQ(out.right, Fx(300));
  EXPECT_EQ(out.top, Fx(700));
  // A FitR array has no place for a zoom, so it reads back as unspecified, whatever was passed
  // when it was made.
  EXPECT_EQ(zoom, kPDViewDestNull);
  EXPECT_TRUE(PDViewDestIsValid(dest));

  // Only a page: FitR with every value unspecified; top and bottom are put in order.
  CosObj bare = CosNewArray(cos, 0, 1);
  CosArrayInsert(bare, 0, CosNewInteger(cos, 0, 3));
  PDViewDestGetAttr(bare, &number, &fit, &out, &zoom);
  EXPECT_EQ(number, 3);
  EXPECT_EQ(fit, A("FitR"));
  for (ASFixed v : {out.left, out.top, out.right, out.bottom, zoom}) EXPECT_EQ(v, kPDViewDestNull);
  CosObj swapped = CosNewArray(cos, 0, 6);
  // Element 1 is the name and the others are 0, 50, 40, 30, 20, so left is 50, bottom 40, right 30
  // and top 20. Reading back swaps bottom and top to give top 40 and bottom 20, while left stays
  // 50 although it is greater than right.
  for (ASInt32 i = 0; i < 6; ++i)
    CosArrayInsert(swapped, i, i == 1 ? Name(cos, "FitR") : CosNewInteger(cos, 0, i ? (7 - i) * 10 : 0));
  PDViewDestGetAttrInRange(swapped, &number, &fit, &out, nullptr);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(out.left, Fx(50));
  EXPECT_EQ(out.top, Fx(40));
  EXPECT_EQ(out.bottom, Fx(20));
  // The document has four pages, so index 9 is out of range and this form of the call answers -1.
  // The outputs passed as null are not wanted.
  CosArrayPut(swapped, 0, CosNewInteger(cos, 0, 9));
  PDViewDestGetAttrInRange(swapped, &number, nullptr, nullptr, nullptr);
  EXPECT_EQ(number, -1);

  EXPECT_EQ(RaisedBy([&] { PDViewDestGetAttr(CosNewDict(cos, 0), &number, &fit, &out, &zoom); }),
            0x2003002Eu);
  EXPECT_FALSE(PDViewDestIsValid(Name(cos, "x")));
  EXPECT_EQ(RaisedBy([&] { PDViewDestGetCosObj(CosNewArray(cos, 0, 0)); }), 0x2003002Eu);
  // The same empty array that makes PDViewDestGetCosObj raise gives a null object here, without an
  // error.
  EXPECT_EQ(CosObjGetType(PDViewDestFromCosObj(CosNewArray(cos, 0, 0))), CosNull);
}

TEST_F(DestTest, NamesAndStringsResolveThroughTheCatalog) {
  CosObj catalog = Catalog(doc);
  // Each destination goes to a different page, so the page number read back tells which entry was
  // found.
  auto destTo = [&](ASInt32 page) {
    CosObj d = CosNewArray(cos, 0, 2);
    CosArrayInsert(d, 0, CosNewInteger(cos, 0, page));
    CosArrayInsert(d, 1, Name(cos, "Fit"));
    return d;
  };
  CosObj dests = CosNewDict(cos, 1);
  CosDictPut(dests, A("plain"), destTo(1));
  // An entry may also be a dictionary that holds the destination array under D, and resolving must
  // answer the inner array.
  CosObj wrapped = CosNewDict(cos, 0);
  CosDictPut(wrapped, A("D"), destTo(2));
  CosDictPut(dests, A("wrapped"), wrapped);
  CosDictPut(catalog, A("Dests"), dests);

  PDNameTree tree;
  ASSERT_EQ(RaisedBy([&] {
              tree = PDDocCreateNameTree(doc, A("Dests"));
              PDNameTreePut(tree, Str(cos, "a"), destTo(3));
              // "Chapter" stored as FE FF and UTF-16.
              const std::string unicode("\xFE\xFF\0C\0h\0a\0p\0t\0e\0r", 16);
              // The length of 16 is given because the text has zero bytes: two for the mark and
              // two for each of the seven letters.
              PDNameTreePut(tree, Str(cos, unicode), destTo(0));
            }),
            0u);
  auto pageOf = [&](CosObj nameOrString) {
    // -9 is no page index. It stays when resolving gives something other than an array, so it
    // stands for "not found" below.
    ASInt32 number = -9;
    EXPECT_EQ(RaisedBy([&] {
                CosObj d = PDViewDestResolve(nameOrString, doc);
                if (CosObjGetType(d) == CosArray) PDViewDestGetAttr(d, &number, nullptr, nullptr, nullptr);
              }),
              0u);
    return number;
  };
  EXPECT_EQ(pageOf(Name(cos, "plain")), 1);
  EXPECT_EQ(pageOf(Name(cos, "wrapped")), 2);
  EXPECT_EQ(pageOf(Str(cos, "a")), 3);
  // The key in the tree is the UTF-16 form, so a match needs text comparison after the bytes have
  // failed to agree.
  EXPECT_EQ(pageOf(Str(cos, "Chapter")), 0);
  EXPECT_EQ(pageOf(Name(cos, "a")), -9) << "a name is not looked up in the tree";
  // Strings are looked up in the tree and not in the plain dictionary, the reverse of the rule for
  // names.
  EXPECT_EQ(pageOf(Str(cos, "plain")), -9);
  EXPECT_EQ(pageOf(destTo(2)), 2) << "an explicit destination is returned as it is";
  // The first six letters of a stored key are not a match; the whole key has to agree.
  EXPECT_EQ(CosObjGetType(PDNameTreeFindString(tree, "Chapte", 6)), CosNull);
}

}  // namespace
