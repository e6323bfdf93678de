// Number stamps: the box and content of a number, the stamp form (saved and read by qpdf), its
// place beside the annotation on pages turned or not, the drawing matrix, and the thread's cache
// of forms and texts across documents.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "annotations/pd_annot_number_stamp.h"
#include "annotations/tests/annot_fixture_env.h"
#include "cos/cos_document.h"
#include "cos/cos_save.h"
#include "cos/cos_streams.h"
#include "document/pd_page.h"

namespace {

// Checks number stamps from their arithmetic up to a saved file. The fixture opens a generated
// document and prepares two annotation handlers that make Squares and Texts take numbers, but a
// test must register them itself before a stamp appears. An annotation's number here is its place
// in the page's Annots array counted from 1, so tests pick a number by picking an index.
// Rectangles and matrices are compared as text, and the cache test follows one thread-wide cache
// through two documents and several purges.
ASAtom StampAtom(const char* text) { return ASAtomFromString(text); }

// stamps.pdf: page 0 holds four Squares and then a Text without AP at (100 500 300 700); page 1,
// turned by 90, and page 2 hold a Square at (100 100 200 150); page 3 holds 20 Squares.
// again.pdf: a copy (a path opens one document).
const char kStampFixtures[] = R"py(import sys
sys.path.insert(0, sys.argv[2])
import pdfgen
out = sys.argv[1]
def annot(subtype, rect):
    return b"<< /Type /Annot /Subtype /%s /Rect [%s] >>" % (subtype, rect)
square = annot(b"Square", b"10 10 20 20")
bodies = [square] * 4 + [annot(b"Text", b"100 500 300 700"), annot(b"Square", b"100 100 200 150")]
bodies += [square] * 20
pages = [
    {"width": 612, "height": 792, "fields": b"/Annots [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R]"},
    {"width": 612, "height": 792, "rotate": 90, "fields": b"/Annots [8 0 R]"},
    {"width": 612, "height": 792, "fields": b"/Annots [8 0 R]"},
    {"width": 612, "height": 792,
     "fields": b"/Annots [%s]" % b" ".join(b"%d 0 R" % (9 + i) for i in range(20))},
]
data = pdfgen.build_shared_pdf(bodies, pages)
for name in ("stamps.pdf", "again.pdf"):
    open(out + "/" + name, "wb").write(data)
)py";

// Numbers every Square and Text annotation.
ASAtom StampedType(PDAnnotHandler handler) { return *static_cast<ASAtom*>(handler->clientData); }
// Says yes without looking at the annotation, so numbers run without gaps on the fixture pages:
// index 4 is number 5.
ASUns32 StampTakesNumber(PDAnnotHandler, PDAnnot) { return 1; }

// %g drops trailing zeros, so whole coordinates print as "12" and fractions as "20.25", which
// keeps the expected strings short.
std::string StampRectText(const ASFixedRect& r) {
  char text[96];
  std::snprintf(text, sizeof text, "%g %g %g %g", ASFixedToFloat(r.left), ASFixedToFloat(r.bottom),
                ASFixedToFloat(r.right), ASFixedToFloat(r.top));
  return text;
}
// The order is that of a PDF matrix, with the translation h and v last.
std::string StampMatrixText(const ASFixedMatrix& m) {
  char text[128];
  std::snprintf(text, sizeof text, "%g %g %g %g %g %g", ASFixedToFloat(m.a), ASFixedToFloat(m.b),
                ASFixedToFloat(m.c), ASFixedToFloat(m.d), ASFixedToFloat(m.h), ASFixedToFloat(m.v));
  return text;
}

class NumberStampTest : public AnnotFixtureTest<kStampFixtures> {
 protected:
  void SetUp() override {
    AnnotFixtureTest::SetUp();
    for (int i = 0; i < 2; ++i) {
      types_[i] = ASAtomFromString(i ? "Text" : "Square");
      records_[i] = PDAnnotHandlerRec{};
      records_[i].size = sizeof(PDAnnotHandlerRec);
      // One GetType proc serves both records because each carries its own type here. The pointer
      // leads into the fixture, so types_ must live as long as the handlers are registered.
      records_[i].clientData = &types_[i];
      records_[i].GetType = &StampedType;
      // The field is an untyped pointer. The inner cast makes the compiler check the signature
      // before the outer one discards it.
      records_[i].TakesNumber =
          reinterpret_cast<void*>(static_cast<PDAnnotHandlerTakesNumberProc>(&StampTakesNumber));
    }
    doc_ = OpenFixture("stamps.pdf");
    ASSERT_NE(doc_, nullptr);
  }
  // Pages go before the documents they belong to, and both before the base TearDown, which ends
  // the handler list and the core record.
  void TearDown() override {
    for (PDPage page : pages_) RaisedBy([&] { PDPageRelease(page); });
    for (PDDoc doc : {doc_, other_})
      if (doc) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
    AnnotFixtureTest::TearDown();
  }
  // Kept out of SetUp so that a test can first see what happens while no handler takes numbers.
  void Register() {
    ASSERT_EQ(RaisedBy([&] {
                PDRegisterAnnotHandler(&records_[0]);
                PDRegisterAnnotHandler(&records_[1]);
              }),
              0u);
  }
  PDPage Page(PDDoc doc, ASInt32 index) {
    PDPage page = nullptr;
    EXPECT_EQ(RaisedBy([&] { page = PDDocAcquirePage(doc, index); }), 0u);
    // Recorded for release in TearDown; a test that releases a page earlier must also take it off
    // this list.
    pages_.push_back(page);
    return page;
  }
  // Reads the Annots array directly, with an index from 0, so the stamp number is one higher.
  static PDAnnot Annot(PDPage page, ASInt32 index) {
    return CosArrayGet(CosDictGet(PDPageGetCosObj(page), StampAtom("Annots")), index);
  }
  // The stamp of an annotation with both its rectangles.
  static CosObj Stamp(PDPage page, PDAnnot annot, ASFixedRect* annotRect, ASFixedRect* stamp) {
    CosObj form = CosNewNull();
    EXPECT_EQ(RaisedBy([&] { form = PDAnnotGetNumberStamp(page, annot, annotRect, stamp); }), 0u);
    return form;
  }

  ASAtom types_[2] = {};
  PDAnnotHandlerRec records_[2] = {};
  PDDoc doc_ = nullptr;
  PDDoc other_ = nullptr;
  std::vector<PDPage> pages_;
};

// The box is 12 high and 10.125 wide per digit in these cases, except that a single digit gets 12:
// 2 * 10.125 = 20.25 and 3 * 10.125 = 30.375. The frame is inset by 1 on each side and has whole
// sizes, so 20.25 - 2 = 18.25 is written as 18 and 30.375 - 2 as 28.
TEST_F(NumberStampTest, ANumbersBoxAndContent) {
  const struct {
    ASInt32 number;
    const char* box;
    const char* operands;
  } kCases[] = {{7, "0 0 12 12", "1 1 10 10"},
                {12, "0 0 20.25 12", "1 1 18 10"},
                {123, "0 0 30.375 12", "1 1 28 10"}};
  for (const auto& c : kCases) {
    const ASFixedRect box = PDAnnotNumberStampBox(c.number);
    EXPECT_EQ(StampRectText(box), c.box) << c.number;
    char* text = PDAnnotNumberStampContent(c.number);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), std::string("0.5 w 1 g 0 G ") + c.operands +
                                     " re B 0 g 0 G BT /F1 12 Tf 1 0 0 1 0 0 Tm 2 1.8 Td (" +
                                     std::to_string(c.number) + ") Tj ET");
    // The content string belongs to the caller, who frees it with ASFree.
    ASFree(text);
  }
}

TEST_F(NumberStampTest, StampsArePlacedBesideTheAnchorAndDrawnUpright) {
  PDPage first = Page(doc_, 0);
  PDAnnot text = Annot(first, 4);
  ASFixedRect annotRect{}, stamp{};
  // Without a numbering handler: nothing, and the rectangles untouched.
  const ASFixedRect untouched{1, 2, 3, 4};
  // Four different non-zero values, so that a write to any one side would show.
  annotRect = stamp = untouched;
  EXPECT_TRUE(CosObjIsNull(Stamp(first, text, &annotRect, &stamp)));
  EXPECT_EQ(StampRectText(annotRect), StampRectText(untouched));
  EXPECT_EQ(StampRectText(stamp), StampRectText(untouched));

  Register();
  // The Text note's icon box anchors the stamp of number 5.
  const CosObj form = Stamp(first, text, &annotRect, &stamp);
  ASSERT_EQ(CosObjGetType(form), CosStream);
  // The stamp sits 2 right of and 2 below the anchor's upper-left corner: 100 + 2 = 102 and 700 -
  // 2 = 698, with 12 down to 686.
  EXPECT_EQ(StampRectText(stamp), "102 686 114 698");
  // Not the 200 by 200 Rect: a Text without appearance is reduced to an 18 by 22 box in its
  // upper-left corner.
  EXPECT_EQ(StampRectText(annotRect), "100 678 118 700");

  // Turned by 90 without NoRotate: the anchor is the corner upper-left on the turned page.
  PDPage turned = Page(doc_, 1);
  PDAnnot square = Annot(turned, 0);
  Stamp(turned, square, &annotRect, &stamp);
  // The rectangle shrinks to a point. Under a quarter turn clockwise the Square's lower-left
  // corner, (100, 100), is the one shown upper-left.
  EXPECT_EQ(StampRectText(annotRect), "100 100 100 100");
  EXPECT_EQ(StampRectText(stamp), "102 86 114 98");
  ASFixedMatrix matrix{};
  // This call also rewrites the stamp rectangle. On the turned page, right is up in page space and
  // down is right, so the offset of 2 each way gives 102 to 114 on both axes instead of the
  // unturned 86 to 98.
  ASSERT_EQ(RaisedBy([&] { PDAnnotGetNumberStampForPage(turned, square, &stamp, &matrix); }), 0u);
  // A point (x, y) of the form goes to (114 - y, 102 + x): (0, 0) lands on (114, 102) and (12, 12)
  // on (102, 114), which turns the digits to read upright on the page.
  EXPECT_EQ(StampMatrixText(matrix), "0 1 -1 0 114 102");
  // The matrix maps the form's box onto the turned stamp.
  ASFixedRect mapped{};
  const ASFixedRect box = PDAnnotNumberStampBox(1);
  ASFixedMatrixTransformRect(&mapped, &matrix, &box);
  EXPECT_EQ(StampRectText(mapped), "102 102 114 114");
  EXPECT_EQ(StampRectText(stamp), "102 102 114 114");

  // The same Square object as on the turned page, now anchored at its upper-left corner (100,
  // 150): the top is 150 - 2 = 148, the bottom 148 - 12 = 136, and the matrix only translates.
  PDPage upright = Page(doc_, 2);
  ASSERT_EQ(
      RaisedBy([&] { PDAnnotGetNumberStampForPage(upright, Annot(upright, 0), &stamp, &matrix); }),
      0u);
  EXPECT_EQ(StampRectText(stamp), "102 136 114 148");
  EXPECT_EQ(StampMatrixText(matrix), "1 0 0 1 102 136");

  // Saved, the form is what qpdf reads.
  ASSERT_EQ(RaisedBy([&] {
              // Makes the form of number 5 the Square's normal appearance, so that the saved
              // document refers to it. AP is put first and then fetched back to receive N.
              CosDictPut(Annot(upright, 0), StampAtom("AP"), CosNewDict(PDDocGetCosDoc(doc_), 0));
              CosDictPut(CosDictGet(Annot(upright, 0), StampAtom("AP")), StampAtom("N"), form);
            }),
            0u);
  const std::string path = SaveFixture(PDDocGetCosDoc(doc_), "stamped.pdf");
  static const char kCheck[] = R"(import json, subprocess, sys
data = json.loads(subprocess.check_output(["qpdf", "--json", "--json-key=qpdf", sys.argv[1]]))
objects = data["qpdf"][1]
forms = [v["stream"] for v in objects.values()
         if isinstance(v, dict) and "stream" in v and v["stream"]["dict"].get("/Subtype") == "/Form"]
# The stamps of numbers 5 and 1, each 12 wide.
assert len(forms) == 2, forms
for form in forms:
    d = form["dict"]
    assert d["/Type"] == "/XObject" and d["/FormType"] == 1, d
    assert d["/Matrix"] == [1, 0, 0, 1, 0, 0], d["/Matrix"]
    assert [float(x) for x in d["/BBox"]] == [0, 0, 12, 12], d["/BBox"]
    assert d["/Resources"]["/ProcSet"] == ["/PDF", "/Text"], d["/Resources"]
    font = d["/Resources"]["/Font"]["/F1"]
    assert font["/Name"] == "/F1" and font["/BaseFont"] == "/Helvetica-Oblique", font
print("ok")
)";
  std::string out;
  // The first run checks the file as a whole; the script then checks the form dictionaries, and a
  // failed assertion shows up as a non-zero exit with its output.
  EXPECT_EQ(lark_testing::RunProcess({"qpdf", "--check", path}, "", &out), 0) << out;
  EXPECT_EQ(lark_testing::RunProcess({"python3", "-c", kCheck, path}, "", &out), 0) << out;
}

// Two kinds of entry behave differently once emptied. Number 19 has a fixed slot that lookup still
// finds with a null document and form, while 20 lives in a list and is not found at all after a
// purge.
TEST_F(NumberStampTest, FormsAreCachedPerDocumentAndTextsPerNumber) {
  Register();
  PDPage many = Page(doc_, 3);
  ASFixedRect annotRect{}, stamp{};
  // 19 in a slot, 20 in the list; both reused.
  const CosObj nineteen = Stamp(many, Annot(many, 18), &annotRect, &stamp);
  const CosObj twenty = Stamp(many, Annot(many, 19), &annotRect, &stamp);
  EXPECT_TRUE(CosObjEqual(Stamp(many, Annot(many, 18), &annotRect, &stamp), nineteen));
  EXPECT_TRUE(CosObjEqual(Stamp(many, Annot(many, 19), &annotRect, &stamp), twenty));
  CosDoc cached = nullptr;
  CosObj form = CosNewNull();
  const char* text19 = nullptr;
  ASSERT_TRUE(PDAnnotNumberStampCacheLookup(19, &cached, &form, &text19));
  EXPECT_EQ(cached, PDDocGetCosDoc(doc_));
  EXPECT_TRUE(CosObjEqual(form, nineteen));
  // Each output is optional; null skips it.
  ASSERT_TRUE(PDAnnotNumberStampCacheLookup(20, nullptr, &form, nullptr));
  EXPECT_TRUE(CosObjEqual(form, twenty));
  // Number 21 was never asked for, so there is no entry.
  EXPECT_FALSE(PDAnnotNumberStampCacheLookup(21, nullptr, nullptr, nullptr));

  // Another document gets a form of its own with the same text.
  other_ = OpenFixture("again.pdf");
  ASSERT_NE(other_, nullptr);
  PDPage otherMany = Page(other_, 3);
  const CosObj otherForm = Stamp(otherMany, Annot(otherMany, 18), &annotRect, &stamp);
  EXPECT_EQ(CosObjGetDoc(otherForm), PDDocGetCosDoc(other_));
  const char* text = nullptr;
  ASSERT_TRUE(PDAnnotNumberStampCacheLookup(19, &cached, nullptr, &text));
  // A number has a single current form, so the second document has displaced the first one's form
  // in slot 19.
  EXPECT_EQ(cached, PDDocGetCosDoc(other_));
  // Comparing the pointers, not the characters, proves that the text was reused and not built
  // again.
  EXPECT_EQ(text, text19);

  // Closing that document forgets its forms and keeps the texts.
  RaisedBy([&] { PDPageRelease(otherMany); });
  // The page was released by hand just above, and TearDown would release it a second time.
  pages_.pop_back();
  EXPECT_EQ(RaisedBy([&] { PDDocClose(other_); }), 0u);
  // Keeps TearDown from closing the document again.
  other_ = nullptr;
  ASSERT_TRUE(PDAnnotNumberStampCacheLookup(19, &cached, &form, &text));
  EXPECT_EQ(cached, nullptr);
  EXPECT_TRUE(CosObjIsNull(form));
  EXPECT_EQ(text, text19);
  // The list after its head went with the purge.
  EXPECT_FALSE(PDAnnotNumberStampCacheLookup(20, nullptr, nullptr, nullptr));

  // Purging one document keeps texts; purging all frees them.
  Stamp(many, Annot(many, 18), &annotRect, &stamp);
  Stamp(many, Annot(many, 19), &annotRect, &stamp);
  PDAnnotNumberStampCachePurge(PDDocGetCosDoc(doc_));
  ASSERT_TRUE(PDAnnotNumberStampCacheLookup(19, &cached, &form, &text));
  EXPECT_EQ(cached, nullptr);
  EXPECT_NE(text, nullptr);
  EXPECT_FALSE(PDAnnotNumberStampCacheLookup(20, nullptr, nullptr, nullptr));
  PDAnnotNumberStampCachePurge(nullptr);
  // The slot itself survives even the full purge, so lookup still succeeds and only the null text
  // shows that the memory was given up.
  ASSERT_TRUE(PDAnnotNumberStampCacheLookup(19, nullptr, nullptr, &text));
  EXPECT_EQ(text, nullptr);
}

}  // namespace
