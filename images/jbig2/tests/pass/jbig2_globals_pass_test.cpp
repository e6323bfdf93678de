// The JBIG2Globals pass over documents written here from the optimiser's fixture streams: images
// sharing globals get one new stream, large globals are marked and left to the save, the first
// look, DecodeParms arrays, collecting, ranges, cancel and failures; saved files are read back by
// pdfimages, jbig2dec and qpdf.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "cos/cos_streams.h"
#include "support/streams/as_stm_adaptor.h"
#include "document/pd_page_delete.h"
#include "document/tests/docsave_env.h"
#include "images/jbig2/pass/jbig2_globals_pass.h"
#include "images/jbig2/tests/jbig2_encode_test_util.h"

namespace {

using docsave_test::BuildPdf;

// Builds small PDF files in memory from the optimizer fixtures, opens them through the document
// layer, and runs the globals pass directly, through page deletion or through a save. DocWriter
// collects object bodies and hands back their numbers, and the tests use those numbers to find the
// same objects in the opened document. The fixture class reads dictionaries back, saves the
// document and passes the file to outside programs. Decoded rows are compared with the fixtures'
// own rows or with a rendering made beforehand, so rewritten globals must leave the drawing
// unchanged. Tests that cannot do without an outside program skip when it is absent.
std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Length counts the data alone, not the newline put before endstream, so binary data that happens
// to contain "endstream" is still delimited correctly.
std::string StreamObject(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// A document of pages, each drawing its images; objects 1 and 2 are the catalog and the pages.
class DocWriter {
 public:
  // The first two slots are held back because the page tree's text depends on the pages added
  // later; the first Add therefore returns 3.
  DocWriter() { objects_ = {"", ""}; }
  int Add(const std::string& body) {
    objects_.push_back(body);
    // An object's number is its 1-based position in the list, which is the list's size just after
    // the push.
    return int(objects_.size());
  }
  // Globals as stored bytes, or as hex text padded with blanks to more than `padTo` bytes.
  int Globals(const std::vector<uint8_t>& bytes, size_t padTo = 0) {
    if (!padTo) return Add(StreamObject("", Text(bytes)));
    std::string hex;
    static const char* kDigits = "0123456789ABCDEF";
    // Each byte becomes two digits, high half first, so 0x4B is written as "4B".
    for (uint8_t b : bytes) hex += kDigits[b >> 4], hex += kDigits[b & 15];
    // The hex filter skips white space, so the blanks enlarge the stored stream without changing
    // the decoded globals. The ">" ends the hex data and has to come last.
    hex += std::string(padTo, ' ') + ">";
    return Add(StreamObject("/Filter /ASCIIHexDecode", hex));
  }
  // The parms text goes in verbatim, so a caller can pass a dictionary or a whole array such as
  // "[null << ... >>]".
  int Image(const JBIG2PackRecord& r, const std::string& parms) {
    return Add(StreamObject("/Type /XObject /Subtype /Image /Width " + std::to_string(r.width) +
                                " /Height " + std::to_string(r.height) +
                                " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode"
                                " /DecodeParms " + parms,
                            Text(r.stream)));
  }
  static std::string Parms(int globals) {
    return "<< /JBIG2Globals " + std::to_string(globals) + " 0 R >>";
  }
  // An empty list is allowed and gives a page with an empty content stream, which serves as filler
  // where a test needs many pages without images.
  void Page(const std::vector<int>& images) {
    std::string names, content;
    for (size_t k = 0; k < images.size(); ++k) {
      names += " /Im" + std::to_string(k) + " " + std::to_string(images[k]) + " 0 R";
      // Cells are 48 units wide and start 60 apart: image 0 covers x 10 to 58 and image 1 covers
      // 70 to 118. Three fit inside the 200-unit page.
      content += "q 48 0 0 16 " + std::to_string(10 + 60 * k) + " 10 cm /Im" + std::to_string(k) +
                 " Do Q\n";
    }
    // The content stream is added first because the page has to name its number. Page objects are
    // therefore not numbered consecutively, and pages_ records where each one went.
    const int c = Add(StreamObject("", content));
    pages_.push_back(Add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents " +
                         std::to_string(c) + " 0 R /Resources << /XObject <<" + names +
                         " >> >> >>"));
  }
  // Here k counts pages from 0 in the order of the Page calls, and it must be below the number of
  // pages added.
  int PageNumber(size_t k) const { return pages_[k]; }
  // Fills the two reserved slots from the pages known so far, so it belongs after the last Page
  // call whose page should appear in the file.
  std::string Bytes() {
    objects_[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    std::string kids;
    for (int p : pages_) kids += std::to_string(p) + " 0 R ";
    objects_[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages_.size()) +
                  " >>";
    return BuildPdf(objects_);
  }

 private:
  std::vector<std::string> objects_;
  std::vector<int> pages_;
};

// What a progress monitor was told.
struct Progress {
  int begun = 0, ended = 0, texts = 0;
  // Stays at -1 until setDuration is called, which tells a missing call from a duration of 0.
  ASInt32 duration = -1;
};
// The callbacks are lambdas without captures, so they can serve as plain C function pointers.
// Their state arrives through the client data pointer, which must point to a Progress that
// outlives the operation.
ASProgressMonitorRec RecordingMonitor() {
  ASProgressMonitorRec m{};
  m.size = sizeof m;
  m.beginOperation = [](void* d) { ++static_cast<Progress*>(d)->begun; };
  m.endOperation = [](void* d) { ++static_cast<Progress*>(d)->ended; };
  m.setDuration = [](ASInt32 v, void* d) { static_cast<Progress*>(d)->duration = v; };
  m.setCurrValue = [](ASInt32, void*) {};
  m.getDuration = [](void* d) { return static_cast<Progress*>(d)->duration; };
  m.getCurrValue = [](void*) { return ASInt32(0); };
  m.setText = [](ASText, void* d) { ++static_cast<Progress*>(d)->texts; };
  return m;
}

class JBIG2GlobalsPassTest : public docsave_test::DocSaveTest {
 protected:
  void SetUp() override {
    DocSaveTest::SetUp();
    JBIG2FiltersInstall();
  }
  const JBIG2PackRecord& Record(const std::string& name) {
    return JBIG2PackRecordNamed(&records_, "optimizer", name);
  }
  // Relies on the opened document keeping the object numbers that DocWriter gave out.
  CosObj Obj(PDDoc doc, int number) { return CosDocGetObjByID(PDDocGetCosDoc(doc), ASUns32(number)); }
  CosObj ParmsOf(PDDoc doc, int image) {
    return CosDictGet(CosStreamDict(Obj(doc, image)), ASAtomFromString("DecodeParms"));
  }
  // The globals stream number an image's DecodeParms (or its element) names.
  int GlobalsOf(PDDoc doc, int image, ASInt32 element = -1) {
    CosObj p = ParmsOf(doc, image);
    // A negative element means that DecodeParms is itself the dictionary; otherwise it is an array
    // and element picks the entry.
    if (element >= 0) p = CosArrayGet(p, element);
    // Comparing object numbers is enough to see whether an image was moved to another globals
    // stream, without decoding either one.
    return int(CosObjGetID(CosDictGet(p, ASAtomFromString("JBIG2Globals"))));
  }
  // -1 absent, else the mark's value.
  int Mark(PDDoc doc, int image) {
    const CosObj m = CosDictGet(CosStreamDict(Obj(doc, image)), ASAtomFromString("MRVA_JBIG2Unoptimized"));
    // The tests tell three states apart: -1 for an image without a mark, 1 for one left to a later
    // save, and 0 for one the pass has since rewritten.
    return CosObjGetType(m) == CosBoolean ? int(CosBooleanValue(m)) : -1;
  }
  // Reads through the stream's filters until a read returns 0, so sizes can be compared with a
  // fixture however the stream is stored.
  std::vector<uint8_t> Decoded(PDDoc doc, int number) {
    std::vector<uint8_t> out;
    ASStm s = CosStreamOpenStm(Obj(doc, number), kCosOpenDecoded);
    uint8_t buf[4096];
    for (uint32_t n; (n = ASStmRead(buf, 1, sizeof buf, s)) > 0;) out.insert(out.end(), buf, buf + n);
    ASStmClose(s);
    return out;
  }
  // A failed assertion in here ends only this helper and marks the test as failed; the calling
  // test carries on with its next line.
  void SaveAs(PDDoc doc, const std::string& name, ASUns32 flags = kPDSaveFull) {
    PDDocSaveParamsRec rec = Params(flags, Path(name));
    ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  }
  // Every image pdfimages writes as PBM (1 = black).
  std::vector<EncPage> PdfImages(const std::string& name) {
    lark_testing::TempDir out;
    std::string text;
    lark_testing::RunProcess({"pdfimages", File(name).string(), (out / "im").string()}, "", &text);
    std::vector<EncPage> pages;
    // The names follow pdfimages' three-digit numbering, so "im-00" plus k matches for k from 0 to
    // 9 only. The loop stops at the first missing file, and a failed run shows up as a short or
    // empty list because the exit status is not looked at.
    for (int k = 0; std::filesystem::exists(out / ("im-00" + std::to_string(k) + ".pbm")); ++k)
      pages.push_back(ParsePbm(lark_testing::ReadFile(out / ("im-00" + std::to_string(k) + ".pbm"))));
    return pages;
  }
  // For a stream object qpdf prints the dictionary, so callers can search the text for a key and
  // its value.
  std::string ShowObject(const std::string& name, int number) {
    std::string text;
    lark_testing::RunProcess({"qpdf", "--show-object=" + std::to_string(number), File(name).string()},
                             "", &text);
    return text;
  }
  std::vector<JBIG2PackRecord> records_;
};

// The progress text comes from the error-string table, which the library frame registers.
bool TextKnown() {
  // Lets the progress test expect one setText call when the string is registered and none when it
  // is not, instead of depending on what else is linked in.
  char text[64] = {};
  ASGetErrorString(0x3003006F, text, sizeof text);
  return std::string(text) == "Optimizing JBIG2 Dictionaries";
}

bool HaveTools() {
  return lark_testing::HaveProgram("pdfimages") && lark_testing::HaveProgram("jbig2dec") &&
         lark_testing::HaveProgram("qpdf");
}

// Two pages each draw one image over the same globals stream. After one call over both pages the
// images must name the same new stream, which shows that the pass works on the group and not on
// each image alone.
TEST_F(JBIG2GlobalsPassTest, ImagesOfInsertedPagesShareOneNewGlobalsStream) {
  if (!HaveTools()) GTEST_SKIP() << "pdfimages, jbig2dec or qpdf";
  DocWriter w;
  const int g = w.Globals(Record("four.globals").stream);
  const int a = w.Image(Record("four.A"), DocWriter::Parms(g));
  const int b = w.Image(Record("four.B"), DocWriter::Parms(g));
  w.Page({a});
  w.Page({b});
  PDDoc doc = OpenBytes("in.pdf", w.Bytes());
  ASSERT_NE(doc, nullptr);
  // The null second argument sets no restriction on which globals streams are handled; a later
  // test passes a list there.
  ASSERT_EQ(RaisedBy([&] { JBIG2GlobalsOptimizePages(doc, nullptr, 0, 1, false); }), 0u);
  const int fresh = GlobalsOf(doc, a);
  EXPECT_NE(fresh, g);
  EXPECT_EQ(GlobalsOf(doc, b), fresh);
  // The sizes are taken after decoding, so the gain cannot come from a different filter on the new
  // stream.
  EXPECT_LT(Decoded(doc, fresh).size(), Record("four.globals").stream.size());
  SaveAs(doc, "out.pdf");
  // The saved images draw their pages through pdfimages and through jbig2dec over -all's files.
  const std::vector<EncPage> plain = PdfImages("out.pdf");
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_TRUE(plain[0].rows == Record("four.A").rows);
  EXPECT_TRUE(plain[1].rows == Record("four.B").rows);
  lark_testing::TempDir all;
  std::string text;
  lark_testing::RunProcess({"pdfimages", "-all", File("out.pdf").string(), (all / "im").string()},
                           "", &text);
  for (int k = 0; k < 2; ++k) {
    const std::string e = (all / ("im-00" + std::to_string(k) + ".jb2e")).string();
    // With -all, pdfimages writes the page data and its globals as separate files. For embedded
    // streams jbig2dec wants the globals file first and the page file second.
    const std::string gl = (all / ("im-00" + std::to_string(k) + ".jb2g")).string();
    ASSERT_TRUE(std::filesystem::exists(gl));
    lark_testing::RunProcess({"jbig2dec", "-e", "-q", "-t", "pbm", "-o", (all / "p.pbm").string(),
                              gl, e},
                             "", &text);
    const EncPage page = ParsePbm(lark_testing::ReadFile(all / "p.pbm"));
    EXPECT_TRUE(page.rows == Record(k ? "four.B" : "four.A").rows) << k;
  }
}

// Follows one marked image through deletion, a copy save, a save that runs the pass, and a direct
// run of the pass on the document still open.
TEST_F(JBIG2GlobalsPassTest, LargeGlobalsAreMarkedOnDeletionAndRewrittenOnSave) {
  if (!HaveTools()) GTEST_SKIP() << "pdfimages, jbig2dec or qpdf";
  DocWriter w;
  // The 400000 blanks make only the stored stream large; its decoded data equals that of the
  // unpadded fixture.
  const int g = w.Globals(Record("four.globals").stream, 400000);
  const int a = w.Image(Record("four.A"), DocWriter::Parms(g));
  const int b = w.Image(Record("four.B"), DocWriter::Parms(g));
  w.Page({a});
  w.Page({b});
  PDDoc doc = OpenBytes("in.pdf", w.Bytes());
  ASSERT_NE(doc, nullptr);
  // Rendered before anything is changed, this is the reference for both later comparisons. Entry 0
  // is image a, on the page that stays.
  const std::vector<EncPage> before = PdfImages("in.pdf");
  std::vector<uint32_t> seen;
  // Page numbers count from 0, so 1 to 1 is the second page alone, the one deleted next.
  ASSERT_EQ(RaisedBy([&] { seen = JBIG2GlobalsCollect(doc, 1, 1); }), 0u);
  EXPECT_EQ(seen, std::vector<uint32_t>{uint32_t(g)});
  // Deletion collects the page's globals and runs the pass over the pages that stay.
  ASSERT_EQ(RaisedBy([&] { PDDocDeletePages(doc, 1, 1, nullptr, nullptr); }), 0u);
  EXPECT_EQ(PDDocGetNumPages(doc), 1);
  // A true mark together with the old globals number shows that deletion put the rewrite off and
  // changed nothing else about the globals.
  EXPECT_EQ(Mark(doc, a), 1);
  EXPECT_EQ(GlobalsOf(doc, a), g);
  // Saving a copy leaves the open document with its mark still set, so the direct run of the pass
  // further down still has work to do.
  SaveAs(doc, "marked.pdf", kPDSaveFull | kPDSaveCopy);
  EXPECT_NE(ShowObject("marked.pdf", a).find("/MRVA_JBIG2Unoptimized true"), std::string::npos);
  // A save that asks for the dictionary pass runs it over the marked images before writing.
  PDDoc reopened = OpenBytes("marked-in.pdf", lark_testing::ReadFile(File("marked.pdf")));
  ASSERT_NE(reopened, nullptr);
  PDDocSaveParamsRec withPass = Params(kPDSaveFull, Path("passed.pdf"));
  // The request goes into the compression flags, apart from the save flags given to Params. The
  // earlier save without it wrote the mark out unchanged as true.
  withPass.compressionFlags |= kPDSaveJBIG2Dicts;
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(reopened, &withPass); }), 0u);
  EXPECT_NE(ShowObject("passed.pdf", a).find("/MRVA_JBIG2Unoptimized false"), std::string::npos);
  EXPECT_TRUE(PdfImages("passed.pdf")[0].rows == before[0].rows);
  // The save's pass takes the marked images only, and clears their marks.
  Progress progress;
  const ASProgressMonitorRec monitor = RecordingMonitor();
  ASSERT_EQ(RaisedBy([&] { PDDocOptimizeJBIG2(doc, &monitor, &progress, nullptr, nullptr); }), 0u);
  EXPECT_EQ(Mark(doc, a), 0);
  EXPECT_NE(GlobalsOf(doc, a), g);
  EXPECT_EQ(progress.begun, 1);
  EXPECT_EQ(progress.ended, 1);
  EXPECT_EQ(progress.duration, 2);
  EXPECT_EQ(progress.texts, TextKnown() ? 1 : 0);
  SaveAs(doc, "out.pdf");
  EXPECT_NE(ShowObject("out.pdf", a).find("/MRVA_JBIG2Unoptimized false"), std::string::npos);
  const std::vector<EncPage> after = PdfImages("out.pdf");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(after[0].rows == before[0].rows);
}

// Pages 0 to 100 are empty and the only image is on page 101, counted from 0. Started at page 0,
// the call raises no error and leaves the image alone; started at page 1, it gets as far as the
// image and rewrites it.
TEST_F(JBIG2GlobalsPassTest, FirstLookOverOneHundredAndOnePages) {
  DocWriter w;
  const int g = w.Globals(Record("four.globals").stream);
  const int a = w.Image(Record("four.A"), DocWriter::Parms(g));
  for (int i = 0; i < 101; ++i) w.Page({});
  w.Page({a});
  PDDoc doc = OpenBytes("in.pdf", w.Bytes());
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(RaisedBy([&] { JBIG2GlobalsOptimizePages(doc, nullptr, 0, 0, true); }), 0u);
  EXPECT_EQ(GlobalsOf(doc, a), g);
  // From page 1 on, the image's page is within the first look.
  ASSERT_EQ(RaisedBy([&] { JBIG2GlobalsOptimizePages(doc, nullptr, 1, 101, false); }), 0u);
  EXPECT_NE(GlobalsOf(doc, a), g);
}

TEST_F(JBIG2GlobalsPassTest, CollectRangesCancelAndFailures) {
  DocWriter w;
  const int g = w.Globals(Record("four.globals").stream);
  const int t = w.Globals(Record("tables.globals").stream);
  const int a = w.Image(Record("four.A"), DocWriter::Parms(g));
  // This image reaches the same globals as image a, but through the second element of an array.
  const int b = w.Image(Record("four.B"), "[null " + DocWriter::Parms(g) + "]");
  const int c = w.Image(Record("four.A"), DocWriter::Parms(t));
  // Images a and c share a page but not their globals, so a page range alone cannot keep the
  // failing stream out of the pass.
  w.Page({a, c});
  w.Page({b});
  PDDoc doc = OpenBytes("in.pdf", w.Bytes());
  ASSERT_NE(doc, nullptr);
  std::vector<uint32_t> seen;
  // Images a and b both name g, yet it is expected once, ahead of t.
  ASSERT_EQ(RaisedBy([&] { seen = JBIG2GlobalsCollect(doc, 0, 1); }), 0u);
  EXPECT_EQ(seen, (std::vector<uint32_t>{uint32_t(g), uint32_t(t)}));
  // The pairs cover a negative first page, a first page after the last, and a last page beyond
  // index 1 in this two-page document. The lambda copies first and last by name because capturing
  // structured bindings by reference is not portable in C++17.
  for (auto [first, last] : {std::pair{-1, 0}, {1, 0}, {0, 2}})
    EXPECT_EQ(RaisedBy([&, first = first, last = last] {
      JBIG2GlobalsOptimizePages(doc, nullptr, first, last, false);
    }),
              kJBIG2ErrBadRange);
  // A globals stream holding a tables segment fails the pass; restricted away, it is not read.
  const std::vector<uint32_t> onlyG = {uint32_t(g)};
  EXPECT_EQ(RaisedBy([&] { JBIG2GlobalsOptimizePages(doc, nullptr, 0, 1, false); }), kJBIG2ErrPass);
  EXPECT_EQ(GlobalsOf(doc, c), t);
  if (lark_testing::HaveProgram("qpdf")) {
    // A copy is saved so that the open document can go on to the restricted run below.
    SaveAs(doc, "refused.pdf", kPDSaveFull | kPDSaveCopy);
    // After the failed pass none of the three images may carry a mark, including a and b, whose
    // own globals were not at fault.
    for (int image : {a, b, c})
      EXPECT_EQ(ShowObject("refused.pdf", image).find("/MRVA"), std::string::npos) << image;
    EXPECT_NE(ShowObject("refused.pdf", c).find("/JBIG2Globals " + std::to_string(t) + " 0 R"),
              std::string::npos);
  }
  // Restricted to g, the same page range now succeeds: a and b move to the new stream while c
  // keeps t.
  ASSERT_EQ(RaisedBy([&] { JBIG2GlobalsOptimizePages(doc, &onlyG, 0, 1, false); }), 0u);
  EXPECT_EQ(GlobalsOf(doc, c), t);
  EXPECT_NE(GlobalsOf(doc, a), g);
  // The array's dictionary element got the new globals, its null element stays.
  EXPECT_EQ(GlobalsOf(doc, b, 1), GlobalsOf(doc, a));
  EXPECT_EQ(CosObjGetType(CosArrayGet(ParmsOf(doc, b), 0)), CosNull);
  // The save's pass: cancel, then a failing group, with the progress ended each time.
  CosDictPut(CosStreamDict(Obj(doc, c)), ASAtomFromString("MRVA_JBIG2Unoptimized"),
             CosNewBoolean(PDDocGetCosDoc(doc), 0, 1));
  // Image c was marked by hand just above, so the marked pass has a group to work on, and that
  // group fails on t.
  const ASProgressMonitorRec monitor = RecordingMonitor();
  Progress cancelled;
  EXPECT_EQ(RaisedBy([&] {
              // Returns true at the first question, so the operation is cancelled as soon as it
              // asks.
              JBIG2GlobalsOptimizeMarked(doc, &monitor, &cancelled, [](void*) -> ASBool { return 1; },
                                         nullptr);
            }),
            kJBIG2ErrCancelled);
  EXPECT_EQ(cancelled.ended, 1);
  Progress failed;
  EXPECT_EQ(RaisedBy([&] { JBIG2GlobalsOptimizeMarked(doc, &monitor, &failed, nullptr, nullptr); }),
            kJBIG2ErrPass);
  EXPECT_EQ(failed.begun, 1);
  EXPECT_EQ(failed.ended, 1);
  EXPECT_EQ(failed.duration, 4);
  EXPECT_EQ(GlobalsOf(doc, c), t);
  // A null document returns without an error even though the range 5 to 1 would be refused, so the
  // document is checked before the range.
  EXPECT_EQ(RaisedBy([&] { JBIG2GlobalsOptimizePages(nullptr, nullptr, 5, 1, false); }), 0u);
}

// Goes the opposite way to the other tests: raw samples are encoded by creating a stream with a
// JBIG2Decode filter, put on a page, saved, and extracted again by pdfimages.
TEST_F(JBIG2GlobalsPassTest, StreamEncodedThroughTheObjectLayerExtractsToItsSource) {
  if (!lark_testing::HaveProgram("pdfimages")) GTEST_SKIP() << "pdfimages";
  DocWriter w;
  const int g = w.Globals(Record("four.globals").stream);
  w.Page({w.Image(Record("four.A"), DocWriter::Parms(g))});
  PDDoc doc = OpenBytes("in.pdf", w.Bytes());
  ASSERT_NE(doc, nullptr);
  // A width of 173 is not a multiple of 8, so each row takes 22 bytes and ends in 3 padding bits.
  EncPage source = MakeEncPage(173, 61);
  // Mixes a slanted fine pattern with 9 by 6 blocks. Pixel (0, 0) is black because 0 % 11 is below
  // 3; pixel (9, 0) is white because 63 % 11 is 8 and (1 + 0) % 5 is 1.
  for (uint32_t y = 0; y < source.height; ++y)
    for (uint32_t x = 0; x < source.width; ++x)
      if ((x * 7 + y * 3) % 11 < 3 || (x / 9 + y / 6) % 5 == 0) source.Set(x, y);
  // The inverted copy feeds the encoder, while source keeps 1 as black for the comparison with the
  // extracted PBM.
  std::vector<uint8_t> rows = source.rows;
  for (uint8_t& b : rows) b = static_cast<uint8_t>(~b);  // the image's samples: 0 is black
  ASSERT_EQ(RaisedBy([&] {
              CosDoc cos = PDDocGetCosDoc(doc);
              // Reads pairs separated by white space, with keys written without a slash. Values
              // can only be names or integers: "/Image" becomes the name Image and "173" the
              // integer 173, while other text makes std::stoi throw.
              auto dictOf = [&](const std::string& text) {
                CosObj d = CosNewDict(cos, 0);
                std::istringstream in(text);
                for (std::string key, value; in >> key >> value;) {
                  const CosObj v = value[0] == '/' ? CosNewNameFromString(cos, 0, value.c_str() + 1)
                                                   : CosNewInteger(cos, 0, std::stoi(value));
                  CosDictPut(d, ASAtomFromString(key.c_str()), v);
                }
                return d;
              };
              const CosObj dict = dictOf("Type /XObject Subtype /Image Width 173 Height 61 "
                                         "ColorSpace /DeviceGray BitsPerComponent 1 Filter /JBIG2Decode");
              const CosObj parms = dictOf("Width 173 Height 61 JB2Quality 10");
              ASStm in = ASMemStmOpenRead(rows.data(), int32_t(rows.size()));
              // The samples are raw, so the call is asked to encode them with the filter that dict
              // names, using the settings in parms.
              const CosObj image = CosNewStream(cos, 1, in, 0, 1, dict, parms, -1);
              ASStmClose(in);
              const CosObj page = Obj(doc, w.PageNumber(0));
              const CosObj xobjects = CosDictGet(CosDictGet(page, ASAtomFromString("Resources")),
                                                 ASAtomFromString("XObject"));
              // Reusing the name Im0 makes the page's existing content draw the new image. The old
              // one drops out of the page's resources, which is why a single extracted image is
              // expected.
              CosDictPut(xobjects, ASAtomFromString("Im0"), image);
            }),
            0u);
  SaveAs(doc, "out.pdf");
  const std::vector<EncPage> images = PdfImages("out.pdf");
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].width, source.width);
  EXPECT_TRUE(images[0].rows == source.rows);
}

}  // namespace
