// Services of the drawing front end: the fonts of a page (checked against poppler's pdffonts),
// the contents' Encrypt key, the null port, forms begun for walks, watermark and OpenType tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "imaging/draw/pd_draw.h"
#include "imaging/draw/pd_draw_services.h"
#include "imaging/machine/ip_run_loop_private.h"
#include "imaging/tests/xobject_env.h"
#include "platform/win32/win32_bitmaps.h"
#include "test_support.h"

namespace {

// Builds small PDF files in memory and runs the drawing services on them: font enumeration, the
// Encrypt key test, form walks, font and annotation tests, palettes and port helpers. The font
// walk goes from the page through PDPageEnumFonts to Report, which gathers object numbers in a
// Reported record. Annotation appearances come from procedures that the fixture registers in SetUp
// and removes in TearDown. The expected fonts are also compared with the output of pdffonts when
// that program is installed.
std::string Font(const std::string& base) {
  return "<< /Type /Font /Subtype /Type1 /BaseFont /" + base + " >>";
}
// The form's content is empty, so a font below it can be found only by walking the resources, not
// by following text operators.
std::string FormWith(const std::string& resources) {
  return StreamText("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources " + resources, "");
}

// A page with a font, a form whose nested form reuses it, a Type 3 font whose resources hold
// Symbol, a tiling pattern's font, and a printing and a non-printing annotation.
std::string FontsFixture() {
  PdfWriter w;
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  // The page itself names only fonts 10 and 12. The others are reached through form 30, pattern
  // 31, the Type 3 font's own resources and the two annotations.
  w.Object(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources "
           "<< /Font << /F1 10 0 R /T3 12 0 R >> /XObject << /Fm 30 0 R >> /Pattern << /P0 31 "
           "0 R >> >> /Annots [40 0 R 41 0 R] >>");
  w.Object(4, StreamText("", "BT /F1 12 Tf (a) Tj ET /Fm Do /P0 cs 0 0 5 5 re f"));
  w.Object(10, Font("Helvetica"));
  w.Object(11, Font("Courier"));
  w.Object(12,
           "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] "
           "/CharProcs << /a 17 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 "
           "/LastChar 97 /Widths [1] /Resources << /Font << /Sym 13 0 R >> >> >>");
  w.Object(13, Font("Symbol"));
  w.Object(14, Font("Times-Roman"));
  w.Object(15, Font("Times-Bold"));
  w.Object(16, Font("Times-Italic"));
  w.Object(17, StreamText("", "1 0 d0"));
  w.Object(20, Font("Helvetica-Bold"));
  w.Object(30, FormWith("<< /Font << /F2 20 0 R >> /XObject << /Fm2 32 0 R >> >>"));
  w.Object(31, StreamText("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 5 5] /XStep 5 "
                          "/YStep 5 /Resources << /Font << /F4 14 0 R >> >>",
                          ""));
  // Names font 10 a second time, two forms below the page, so a walk that forgets what it has
  // reported would count it twice.
  w.Object(32, FormWith("<< /Font << /F1 10 0 R /F3 11 0 R >> >>"));
  // Flag value 4 is the Print bit, so font 15 belongs to the printable walk as well.
  w.Object(40, "<< /Type /Annot /Subtype /FreeText /Rect [0 0 10 10] /F 4 /AP << /N 42 0 R >> >>");
  // Without the Print bit this annotation's font 16 may appear only when the walk is not limited
  // to printable content.
  w.Object(41, "<< /Type /Annot /Subtype /FreeText /Rect [0 0 10 10] /F 0 /AP << /N 43 0 R >> >>");
  w.Object(42, FormWith("<< /Font << /F5 15 0 R >> >>"));
  w.Object(43, FormWith("<< /Font << /F6 16 0 R >> >>"));
  w.Finish();
  return w.text;
}

// The object numbers pdffonts lists for the file; empty when it cannot run.
std::multiset<int> PdffontsObjects(const std::string& text) {
  // The process number in the name keeps test processes running at the same time from overwriting
  // each other's file.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("lark-fonts-" + std::to_string(getpid()) + ".pdf");
  lark_testing::WriteFile(path, text);
  std::string out;
  const int rc = lark_testing::RunProcess({"pdffonts", path.string()}, "", &out);
  // Removed before the exit code is looked at, so a failed run leaves no file behind.
  std::filesystem::remove(path);
  std::multiset<int> numbers;
  if (rc != 0) return numbers;
  std::istringstream in(out);
  std::string line;
  // Drops the column titles and the dashed line under them.
  for (int skip = 0; skip < 2 && std::getline(in, line); ++skip) {
  }
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    // The object number is taken from the end of the row, because columns such as the type can
    // hold several words. A row ending in "10 0" gives 10, and the generation after it is ignored.
    if (words.size() >= 2) numbers.insert(std::stoi(words[words.size() - 2]));
  }
  return numbers;
}

// A multiset rather than a set, so that a font reported twice makes the comparison fail instead of
// vanishing.
struct Reported {
  std::multiset<int> numbers;
  int stopAfter = -1;  // answer false at this report
};
ASBool Report(PDFont font, ASInt32, void* data) {
  auto* r = static_cast<Reported*>(data);
  r->numbers.insert(static_cast<int>(CosObjGetID(font->fontDict)));
  // The font is inserted before the count is compared, so stopAfter 1 ends the walk at the first
  // report. The default of -1 never equals a size and lets the walk run to its end.
  return static_cast<int>(r->numbers.size()) != r->stopAfter;
}

// The annotation layer's appearance lookups, faked: the AP entry's stream of that key.
ASBool AllowsPrint(PDAnnot) { return 1; }
ASBool AppearanceStream(PDAnnot annot, CosObj* stream, ASAtom key) {
  const CosObj ap = CosDictGetByString(annot, "AP");
  // An annotation without an AP dictionary is answered with 0 and leaves the caller's stream
  // untouched.
  if (CosObjGetType(ap) != CosDict) return 0;
  *stream = CosDictGet(ap, key);
  // The output has already been written here even if the entry is not a stream, so a caller must
  // go by the return value.
  return CosObjGetType(*stream) == CosStream;
}
ASBool DrawAppearance(PDAnnot annot, ASInt32, CosObj* stream) {
  return AppearanceStream(annot, stream, ASAtomFromString("N"));
}

class DrawServicesTest : public XObjectTest {
 protected:
  void SetUp() override {
    XObjectTest::SetUp();
    // The table is static because its address is handed over and the tests run after SetUp has
    // returned. AllowsPrint agrees to every annotation, so the difference between the printable
    // and the full walk has to come from the annotations' own flags.
    static const PDResourceWalkProcs procs = {AllowsPrint, DrawAppearance, AppearanceStream,
                                              nullptr, nullptr};
    PDResourceWalkSetProcs(&procs);
  }
  void TearDown() override {
    // Unregistered before the base class takes its environment down, so that no later test meets
    // these fakes.
    PDResourceWalkSetProcs(nullptr);
    XObjectTest::TearDown();
  }
};

TEST_F(DrawServicesTest, PageFontsAreReportedOnceEachThroughFormsPatternsType3AndAnnotations) {
  const std::string text = FontsFixture();
  OpenText(text);
  PDPage page = Page(0);
  const std::multiset<int> all{10, 11, 12, 13, 14, 15, 16, 20};
  struct Case {
    ASUns16 printable;
    int stopAfter;
    std::multiset<int> expected;
  } const cases[] = {
      {0, -1, all},
      {1, -1, {10, 11, 12, 13, 14, 15, 20}},
  };
  for (const Case& c : cases) {
    // A fresh record for each case, since numbers left from the first walk would show up as
    // duplicates in the second.
    Reported r;
    r.stopAfter = c.stopAfter;
    ASSERT_EQ(RaisedBy([&] { PDPageEnumFonts(page, &Report, &r, c.printable); }), 0u);
    EXPECT_EQ(r.numbers, c.expected) << "printable " << c.printable;
  }
  // False at the first ends the walk.
  Reported first;
  first.stopAfter = 1;
  ASSERT_EQ(RaisedBy([&] { PDPageEnumFonts(page, &Report, &first, 0); }), 0u);
  EXPECT_EQ(first.numbers.size(), 1u);

  if (!lark_testing::HaveProgram("pdffonts")) GTEST_SKIP() << "pdffonts is not installed";
  // pdffonts does not look into a Type 3 font's resources: Symbol is the one it leaves out.
  std::multiset<int> seen = PdffontsObjects(text);
  ASSERT_FALSE(seen.empty());
  seen.insert(13);
  // Checks the expected set itself against an independent reader; the walk was already compared
  // with that set above.
  EXPECT_EQ(seen, all);
}

TEST_F(DrawServicesTest, EncryptKeyCountsInDictionariesAndArraysOnly) {
  PdfWriter w;
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R 6 0 R] /Count 3 >>");
  w.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Contents 4 0 R >>");
  w.Object(4, StreamText("/Encrypt 1", ""));
  w.Object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Contents [7 0 R 4 0 R] >>");
  w.Object(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>");
  w.Object(7, StreamText("", ""));
  w.Finish();
  OpenText(w.text);
  // The first page's only stream carries the key but is not in an array, so the answer is no. The
  // second has it in the second array element, behind a stream without it, so looking at the first
  // element is not enough. The third page has no contents.
  const bool expected[] = {false, true, false};
  for (ASInt32 i = 0; i < 3; ++i) {
    PDPage page = Page(i);
    ASBool has = 0;
    ASSERT_EQ(RaisedBy([&] { has = PDPageContentsHaveEncryptKey(page); }), 0u);
    EXPECT_EQ(has != 0, expected[i]) << i;
  }
}

TEST_F(DrawServicesTest, FontAndAnnotationTests) {
  // The listed objects are numbered from 10, so font 10 points to the OpenType stream 11 and font
  // 12 to the Type1C stream 13. Objects 14 to 16 are the annotations.
  OpenPage("", "<< >>",
           {"<< /FontDescriptor << /FontFile3 11 0 R >> >>", StreamText("/Subtype /OpenType", ""),
            "<< /FontDescriptor << /FontFile3 13 0 R >> >>", StreamText("/Subtype /Type1C", ""),
            "<< /Subtype /Watermark >>", "<< /Subtype /Watermark /F 2 >>", "<< /Subtype /Text >>"});
  EXPECT_TRUE(PDFontIsOpenTypeCFF(Obj(10)));
  EXPECT_FALSE(PDFontIsOpenTypeCFF(Obj(12)));
  // A dictionary without a font descriptor must give a plain no rather than a raise.
  EXPECT_FALSE(PDFontIsOpenTypeCFF(Obj(14)));
  EXPECT_TRUE(PDAnnotIsVisibleWatermark(Obj(14)));
  // Flag value 2 is the Hidden bit, so this watermark does not count as visible.
  EXPECT_FALSE(PDAnnotIsVisibleWatermark(Obj(15)));
  EXPECT_FALSE(PDAnnotIsVisibleWatermark(Obj(16)));
}

TEST_F(DrawServicesTest, NullPortAcceptsDrawingAndReportsTypeFour) {
  CTesselContainerRef port;
  ASSERT_EQ(RaisedBy([&] { port = PDNewNullPort(); }), 0u);
  ASSERT_FALSE(port.Empty());
  ASSERT_NE(port.Procs(), nullptr);
  EXPECT_EQ(TesselSlot<GrafonPortGetPortTypeProc>(port.Procs(),
                                                  GrafonPortMethod::GetPortType)(port.Get()),
            4);
  // Port methods return their error, so null means that GSave succeeded.
  EXPECT_EQ(TesselSlot<GrafonPortProc>(port.Procs(), GrafonPortMethod::GSave)(port.Get()), nullptr);
}

TEST_F(DrawServicesTest, FormBegunForAWalkRunsWithXObjectsOff) {
  OpenPage("", "<< /XObject << /Fm 10 0 R >> >>",
           {StreamText("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject "
                       "<< /Im 11 0 R >> >>",
                       "0 0 1 1 re f /Im Do"),
            StreamText("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                       "/ColorSpace /DeviceGray",
                       "\x80")});
  MakePage();
  ASSERT_EQ(Run(), 0u);  // the page's own (empty) content first
  IPXObjectRecord record{};
  record.subtype = ASAtomFromString("Form");
  record.object = Obj(10);
  // The flags are set to drawing alone, so the no-XObjects bit found later must have been added
  // when the form was begun.
  machine_->current->flags = kIPExecDraw;
  // Starts at the failing answer, because the function returns nonzero when the form was not
  // begun.
  ASBool notBegun = 1;
  ASSERT_EQ(RaisedBy([&] { notBegun = PDPageBeginFormForWalk(&record, machine_.get()); }), 0u);
  EXPECT_FALSE(notBegun);
  // Beginning the form only puts it on the machine's stack; its content waits for the Run call
  // below, which brings the depth back to 0.
  EXPECT_EQ(machine_->depth, 1);
  EXPECT_NE(machine_->current->flags & kIPExecNoXObjects, 0u);
  ASSERT_EQ(RaisedBy([&] { machine_->Run(machine_->current->flags, 0); }), 0u);
  EXPECT_EQ(machine_->depth, 0);
  EXPECT_TRUE(TheImagePainter().calls.empty());
  // The form's rectangle is painted once while its image is passed over, so only the XObject
  // operator was switched off.
  EXPECT_EQ(Paints(), 1) << Calls();
  // Anything but a form is not begun.
  record.subtype = ASAtomFromString("Image");
  EXPECT_TRUE(PDPageBeginFormForWalk(&record, machine_.get()));
  EXPECT_TRUE(PDPageBeginFormForWalk(nullptr, machine_.get()));
}

TEST_F(DrawServicesTest, PaletteOfABitmapComesAsTriplesPaddedWithWhite) {
  // RGBQUADs: red, green, blue and (30, 20, 10).
  const ASUns8 quads[16] = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 10, 20, 30, 0};
  // Only 4 of the 256 possible palette entries are given, which leaves the rest to the padding.
  const win32::HBITMAP eight = win32::CreateDIBSection(4, 4, 8, quads, 4);
  const win32::HBITMAP rgb = win32::CreateDIBSection(4, 4, 24, nullptr, 0);
  ASSERT_NE(eight, 0);
  ASSERT_NE(rgb, 0);
  // Filled with 7, a value found in neither the palette nor the padding, so a byte left unwritten
  // shows up in the comparison.
  std::vector<ASUns8> out(768, 7);
  EXPECT_EQ(GrafonRasterPortReadPalette(nullptr, eight, out.data()), 1);
  // 256 entries of three bytes make 768; the four given colours take the first 12 and the other
  // 756 stay 255. The source quads are stored blue first, so 10, 20, 30 is expected as 30, 20, 10.
  std::vector<ASUns8> expected(768, 255);
  const ASUns8 first[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 30, 20, 10};
  std::copy(first, first + 12, expected.begin());
  EXPECT_EQ(out, expected);
  // No colour table, or no bitmap at all.
  EXPECT_EQ(GrafonRasterPortReadPalette(nullptr, rgb, out.data()), 0);
  EXPECT_EQ(GrafonRasterPortReadPalette(nullptr, 12345, out.data()), 0);
  EXPECT_TRUE(win32::DeleteBitmap(eight));
  EXPECT_TRUE(win32::DeleteBitmap(rgb));
}

TEST_F(DrawServicesTest, PortCallsErrorsCompositePortsAndPlateLists) {
  CTesselContainerRef held = TestPort(1, kGrafonPortRecording | kGrafonPortFailStroke);
  CGrafonPortRef port(held.Get());
  ASSERT_FALSE(port.Empty());
  // Stroke is called through its slot, so the port's deliberate error comes back as the return
  // value and has to be released here.
  TesselErrorRelease(
      TesselSlot<GrafonPortProc>(port.PortProcs(), GrafonPortMethod::Stroke)(port.Get()));
  // The failed stroke's error is handed over once.
  EXPECT_TRUE(port.HasError());
  // The port still knows that it failed, but the error object went out with the stroke's return
  // value, so there is none left to fetch.
  EXPECT_TRUE(port.GetError().Empty());
  GrafonPortOptionsQuery(port);
  GrafonPortRect(port, 1, 2, 3, 4);
  // Looking for both lines as one string also proves their order, with nothing recorded between
  // them.
  EXPECT_NE(Trace(held).find("PortOptions 0 0\nRect 1 2 3 4\n"), std::string::npos) << Trace(held);

  // A composite port over a port and an image, erased when asked.
  CTesselContainerRef space;
  space.InitNewGrafonBaseColorSpace(0, false, false, false, false, false);
  const int32_t bounds[4] = {0, 0, 2, 2};
  CTesselContainerRef image;
  // The bounds travel as an address packed into an integer, so the array must still exist when the
  // call is made.
  image.Attach(GrafonNewImageAlloc(space.Get(), reinterpret_cast<intptr_t>(bounds), 8, 0, 0, 0, 0,
                                   nullptr, 0),
               true);
  for (bool erase : {false, true}) {
    CGrafonPortRef composite;
    composite.InitNewCompositePort(held.Get(), image.Get(), erase);
    ASSERT_FALSE(composite.Empty());
    // A new composite is made in each pass, so the count of 1 comes from its own creation and not
    // from the pass before.
    EXPECT_EQ(Info(composite.Get()).eraseCount, erase ? 1 : 0);
  }

  GrafonPlateList plates;
  plates.count = 2;
  // Plate 0 is left empty on purpose: the copy has to carry over an empty entry as well as a
  // filled one.
  plates.plates[1] = held;
  GrafonPlateList copy;
  GrafonPlateListCopy(copy, plates);
  EXPECT_EQ(copy.count, 2);
  // The copy refers to the same port object rather than a duplicate of it, and its procedure table
  // must come along too.
  EXPECT_EQ(copy.plates[1].Get(), held.Get());
  EXPECT_EQ(copy.plates[1].Procs(), held.Procs());
  EXPECT_TRUE(copy.plates[0].Empty());
}

}  // namespace
