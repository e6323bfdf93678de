// Font programs: the presence test and its cache, the segmented export with its trailer and
// chunks, the writer's refusals, and exported programs read back by fontTools and qpdf.
#include <cstring>
#include <string>
#include <vector>

#include "cos/tests/cos_open_env.h"
#include "fonts/model/pd_font_programs.h"
#include "fonts/model/tests/font_test_env.h"
#include "testing/test_support.h"

namespace {

// `data` is false for a call that only announces a segment and its length, and true for one that
// delivers bytes. One announcement may be followed by several data calls.
struct Call {
  ASInt32 kind;
  ASInt32 length;
  bool data;
};

// A writer that records every call and the bytes delivered; refuses when told to.
struct Recorder {
  std::vector<Call> calls;
  std::string bytes;
  // Holds the `ok` value of each End call. An empty list means End was never called, which differs
  // from a list with one 0, an export that began and then failed.
  std::vector<ASInt32> ends;
  ASInt32 begin = 1;
  int refuseWriteAt = -1;  // index of the WriteProgramData call that answers 0

  static ASInt32 Begin(void* self) { return static_cast<Recorder*>(self)->begin; }
  static void End(ASInt32 ok, void* self) { static_cast<Recorder*>(self)->ends.push_back(ok); }
  static ASInt32 Write(ASInt32 kind, const void* data, ASInt32 length, void* self) {
    auto* r = static_cast<Recorder*>(self);
    // The index counts announcements and data calls alike. A refused call is not recorded, so the
    // count stays at the same value and a repeated call would be refused too. The default -1
    // matches no count.
    if (static_cast<int>(r->calls.size()) == r->refuseWriteAt) return 0;
    r->calls.push_back({kind, length, data != nullptr});
    if (data) r->bytes.append(static_cast<const char*>(data), static_cast<size_t>(length));
    return 1;
  }
  // The calls as (kind, length) with data calls marked by a negative length.
  std::vector<std::pair<ASInt32, ASInt32>> Shape() const {
    std::vector<std::pair<ASInt32, ASInt32>> out;
    // An announced segment of 10 bytes followed by its data gives {1, 10}, {1, -10}. A data call
    // of length 0 would look like an announcement.
    for (const Call& c : calls) out.push_back({c.kind, c.data ? -c.length : c.length});
    return out;
  }
  // The segments written as a segmented Type 1 file (0x80, kind, 32-bit little-endian length).
  std::string AsPFB() const {
    std::string out;
    size_t at = 0;
    // Announcements become headers and data calls are copied from `bytes`, with `at` marking how
    // far they have been used. A header carries the whole segment's length, so a segment delivered
    // in several chunks still gets one header.
    for (const Call& c : calls) {
      if (c.data) {
        out += bytes.substr(at, static_cast<size_t>(c.length));
        at += static_cast<size_t>(c.length);
        continue;
      }
      out += '\x80';
      out += static_cast<char>(c.kind);
      // The end marker is only 0x80 and 3, with no length, and nothing may follow it. Stopping at
      // the first one also drops any repeated end announcements.
      if (c.kind == 3) break;
      // Low byte first: the 532 bytes of the trailer give 0x14 0x02 0x00 0x00.
      for (int i = 0; i < 4; ++i) out += static_cast<char>((c.length >> (8 * i)) & 0xFF);
    }
    return out;
  }
};

// The first member is the size of the structure, followed by the callbacks in the order begin,
// end, write. They are static, so each gets its Recorder back through the last argument, which
// Export passes as `r`.
const PDFontProgramWriterProcs kProcs = {sizeof(PDFontProgramWriterProcs), &Recorder::Begin,
                                         &Recorder::End, &Recorder::Write};

class TextProgramsTest : public FontDocTest {
 protected:
  // A document over `text`, kept open until the test ends.
  PDDoc OpenText(const std::string& text) {
    ASFileClasses::File file = CosTestFile(text);
    // The file goes into the fixture's list before the document is opened over it, so it is kept
    // even when the open raises. Only a document that did open is added to `docs_`.
    files_.push_back(file);
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                doc = PDDocOpenFromASFile(ASFileClassesGetHandle(file), nullptr, nullptr, 1);
              }),
              0u);
    if (doc) docs_.push_back(doc);
    return doc;
  }
  // The text of a document whose objects 10, 11, ... are the bodies, as Open makes it.
  static std::string Text(const std::vector<std::string>& bodies, const std::string& header) {
    PdfWriter w(header);
    w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    for (size_t i = 0; i < bodies.size(); ++i) {
      const std::string& body = bodies[i];
      // The first bar parts the dictionary entries from the data, so data may hold further bars
      // but the entries may not. The entries start at 7, the length of "stream:". For other bodies
      // the position is not used.
      const size_t bar = body.find('|');
      if (body.rfind("stream:", 0) == 0)
        w.Stream(static_cast<int>(10 + i), body.substr(7, bar - 7), body.substr(bar + 1));
      else
        w.Object(static_cast<int>(10 + i), body);
    }
    w.Finish();
    return w.text;
  }
  // Gives 0 when the export raised nothing, otherwise the error code. The font and the recorder
  // keep their state either way, so tests can look at flags and calls after a failure.
  static ASErrorCode Export(PDFont font, ASInt32 allowCompact, Recorder* r) {
    return RaisedBy([&] { PDFontExportProgram(font, allowCompact, &kProcs, r); });
  }
};

// The descriptor is fixed as object 11, so Descriptor must be the second body and the programs it
// names usually start at object 12.
std::string Font(const std::string& subtype, const std::string& extra = "") {
  return "<< /Type /Font /Subtype /" + subtype + " /BaseFont /Plain /FontDescriptor 11 0 R " +
         extra + " >>";
}
std::string Descriptor(const std::string& programs) {
  return "<< /Type /FontDescriptor /FontName /Plain /Flags 32 /FontBBox [0 0 1000 1000] " +
         programs + " >>";
}
// A repeating alphabet shows bytes that are lost or moved. It holds no zeros and no 0x80, so it
// cannot be taken for a Type 1 trailer or for the header of a segmented file.
std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST_F(TextProgramsTest, PresenceFollowsTheDescriptorAndIsCached) {
  // The descriptor names two programs with different one-byte contents, so the exported byte tells
  // which was chosen: "x" for /FontFile, "y" for /FontFile3.
  PDDoc doc = Open({Font("Type1"), Descriptor("/FontFile 12 0 R /FontFile3 13 0 R"),
                    "stream:/Length1 1 /Length2 0 /Length3 0|x", "stream:/Subtype /Type1C|y",
                    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  ASSERT_TRUE(doc);
  PDFont f = AcquireOk(doc, 10);
  ASInt32 embedded = 0;
  ASSERT_EQ(RaisedBy([&] { embedded = PDFontIsEmbedded(f); }), 0u);
  EXPECT_EQ(embedded, 1);
  EXPECT_TRUE(f->flags & kPDFontEmbeddedCached);
  EXPECT_EQ(f->embeddedState, 1);
  // The FontFile3 program is the one exported.
  Recorder r;
  EXPECT_EQ(Export(f, 1, &r), 0u);
  EXPECT_EQ(r.bytes, "y");
  EXPECT_TRUE(f->flags & kPDFontExported);

  PDFont standard = AcquireOk(doc, 14);
  EXPECT_FALSE(PDFontFindProgram(standard));
  // A negative answer is cached as well, under a flag of its own. This font has no descriptor at
  // all, so there is nothing to look in.
  EXPECT_TRUE(standard->flags & kPDFontNotEmbeddedCached);
  EXPECT_EQ(PDFontModelEntry(128), ASFuncTableProcOf(&PDFontIsEmbedded));
}

TEST_F(TextProgramsTest, TypeOneSegmentsWithTheTrailer) {
  const std::string data = Bytes(30);
  PDDoc doc = Open({Font("Type1"), Descriptor("/FontFile 12 0 R"),
                    "stream:/Length1 10 /Length2 20 /Length3 0|" + data});
  ASSERT_TRUE(doc);
  Recorder r;
  ASSERT_EQ(Export(AcquireOk(doc, 10), 0, &r), 0u);
  // Each part is announced and then delivered: 10 bytes of clear text as kind 1, 20 binary bytes
  // as kind 2. /Length3 is 0, so the standard trailer follows as another kind 1 segment, and kind
  // 3 ends the program.
  const std::vector<std::pair<ASInt32, ASInt32>> want = {{1, 10},  {1, -10},  {2, 20}, {2, -20},
                                                         {1, 532}, {1, -532}, {3, 0}};
  EXPECT_EQ(r.Shape(), want);
  EXPECT_EQ(r.bytes.substr(0, 30), data);
  const std::string trailer = r.bytes.substr(30);
  ASSERT_EQ(trailer.size(), 532u);
  // The trailer is eight lines of 64 zeros, each with a carriage return, then "cleartomark" with
  // one more: 8 * 65 + 12 = 532 bytes, which puts the last word at offset 520.
  EXPECT_EQ(trailer.substr(0, 65), std::string(64, '0') + "\r");
  EXPECT_EQ(trailer.substr(520), "cleartomark\r");
  EXPECT_EQ(trailer, std::string(PDFontProgramTrailer()));
  EXPECT_EQ(r.ends, std::vector<ASInt32>{1});

  // A binary part that already closes with zeros and cleartomark gets no second trailer, even
  // when it spans several chunks.
  const std::string binary = Bytes(3000) + std::string(PDFontProgramTrailer()) + "\n";
  const std::string program = Bytes(10) + binary;
  PDDoc closed = Open(
      {Font("Type1"), Descriptor("/FontFile 12 0 R"),
       "stream:/Length1 10 /Length2 " + std::to_string(binary.size()) + " /Length3 0|" + program});
  ASSERT_TRUE(closed);
  Recorder own;
  ASSERT_EQ(Export(AcquireOk(closed, 10), 0, &own), 0u);
  EXPECT_EQ(own.bytes, program);
  ASSERT_FALSE(own.Shape().empty());
  EXPECT_EQ(own.Shape().back(), std::make_pair(ASInt32{3}, ASInt32{0}));
}

// A Type 1 program embedded as a segmented file keeps its own segments as the parts: the headers
// would otherwise fall inside them wherever the Length entries put the borders.
TEST_F(TextProgramsTest, TypeOneEmbeddedAsSegmentedFileIsReadByItsSegments) {
  // Writes one segment as 0x80, the kind and the body's length with the low byte first, so each
  // header adds 6 bytes that are not part of the program.
  const auto segment = [](char kind, const std::string& body) {
    std::string out = {'\x80', kind};
    for (int i = 0; i < 4; ++i) out += static_cast<char>((body.size() >> (8 * i)) & 0xFF);
    return out + body;
  };
  const std::string clear = "%!FontType1-1.0: Plain\rcurrentfile eexec\r";
  const std::string secret = Bytes(40), more = Bytes(15);
  const std::string trailer = PDFontProgramTrailer();
  struct Case {
    const char* name;
    std::string program;
    std::string bytes;  // what the writer receives
  } cases[] = {
      {"whole",
       segment(1, clear) + segment(2, secret) + segment(2, more) + segment(1, trailer) + "\x80\x03",
       clear + secret + more + trailer},
      // No trailer segment and no end marker: the standard trailer is added.
      {"cut", segment(1, clear) + segment(2, secret), clear + secret + trailer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The Length entries count the bodies without their headers. `clear` is 41 bytes, but with its
    // header it ends at offset 47, so a cut at /Length1 would fall 6 bytes short. In the "cut"
    // case the entries add up to far more than the stream holds, and the export must still
    // succeed.
    const std::string lengths = "/Length1 " + std::to_string(clear.size()) + " /Length2 " +
                                std::to_string(secret.size() + more.size()) + " /Length3 " +
                                std::to_string(trailer.size());
    PDDoc doc = Open(
        {Font("Type1"), Descriptor("/FontFile 12 0 R"), "stream:" + lengths + "|" + c.program});
    ASSERT_TRUE(doc);
    Recorder r;
    ASSERT_EQ(Export(AcquireOk(doc, 10), 0, &r), 0u);
    EXPECT_EQ(r.bytes, c.bytes);
    ASSERT_FALSE(r.Shape().empty());
    // The first announcement carries the length of the body alone, which shows that the header was
    // taken off and not passed on to the writer.
    EXPECT_EQ(r.Shape().front(), std::make_pair(ASInt32{1}, static_cast<ASInt32>(clear.size())));
    EXPECT_EQ(r.Shape().back(), std::make_pair(ASInt32{3}, ASInt32{0}));
    EXPECT_EQ(r.ends, std::vector<ASInt32>{1});
  }
  // A segment of an unknown kind is refused, as a program that cannot be read.
  PDDoc bad =
      Open({Font("Type1"), Descriptor("/FontFile 12 0 R"),
            "stream:/Length1 1 /Length2 0 /Length3 0|" + segment(1, clear) + segment(7, secret)});
  ASSERT_TRUE(bad);
  Recorder refused;
  EXPECT_EQ(Export(AcquireOk(bad, 10), 0, &refused), 0x40030019u);
  // The writer had already begun when the bad segment was met, so it is told of the failure by one
  // End call with 0.
  EXPECT_EQ(refused.ends, std::vector<ASInt32>{0});
}

TEST_F(TextProgramsTest, TrueTypeChunksAndEndAnnouncements) {
  const std::string data = Bytes(5000);
  PDDoc doc =
      Open({Font("TrueType"), Descriptor("/FontFile2 12 0 R"), "stream:/Length1 5000|" + data});
  ASSERT_TRUE(doc);
  Recorder r;
  ASSERT_EQ(Export(AcquireOk(doc, 10), 0, &r), 0u);
  // The whole length is announced once and the data follows in chunks of at most 2046 bytes: 2046
  // + 2046 + 908 = 5000. The end is announced three times here, against once for a Type 1 program.
  const std::vector<std::pair<ASInt32, ASInt32>> want = {
      {1, 5000}, {1, -2046}, {1, -2046}, {1, -908}, {3, 0}, {3, 0}, {3, 0}};
  EXPECT_EQ(r.Shape(), want);
  EXPECT_EQ(r.bytes, data);
}

TEST_F(TextProgramsTest, RefusalsAndBadLengths) {
  PDDoc doc = Open(
      {Font("Type1"), Descriptor("/FontFile3 12 0 R"), "stream:/Subtype /Type1C|" + Bytes(5000)});
  ASSERT_TRUE(doc);
  PDFont compact = AcquireOk(doc, 10);
  Recorder refused;
  // With compact programs not allowed, the refusal leaves three traces: the font's failed flag, a
  // problem recorded for the document, and an End call with 0.
  EXPECT_EQ(Export(compact, 0, &refused), 0x40030019u);
  EXPECT_TRUE(compact->flags & kPDFontExportFailed);
  EXPECT_EQ(Problems(doc), std::vector<ASErrorCode>{0x20030031});
  EXPECT_EQ(refused.ends, std::vector<ASInt32>{0});
  // Allowed, the compact program is copied raw in reads of up to 4096 bytes.
  Recorder raw;
  // The same font is exported again, so the failed flag left by the first attempt must not stop a
  // later one.
  EXPECT_EQ(Export(compact, 1, &raw), 0u);
  // Unlike the TrueType chunks, each read is announced by itself, 4096 and then 904 bytes.
  // Everything is kind 2 and no end marker follows.
  const std::vector<std::pair<ASInt32, ASInt32>> rawWant = {
      {2, 4096}, {2, -4096}, {2, 904}, {2, -904}};
  EXPECT_EQ(raw.Shape(), rawWant);

  PDDoc tt = Open(
      {Font("TrueType"), Descriptor("/FontFile2 12 0 R"), "stream:/Length1 100|" + Bytes(100)});
  ASSERT_TRUE(tt);
  PDFont trueType = AcquireOk(tt, 10);
  Recorder notBegun;
  // A writer that answers 0 to Begin gets nothing more, neither data nor an End call. End is
  // paired only with a Begin that succeeded.
  notBegun.begin = 0;
  EXPECT_EQ(Export(trueType, 0, &notBegun), 0x40030019u);
  EXPECT_TRUE(notBegun.ends.empty());
  EXPECT_TRUE(notBegun.calls.empty());
  Recorder stopped;
  // Index 0 is the announcement, which is accepted, so the refusal hits the first data call. Begin
  // had succeeded, and End therefore comes with 0.
  stopped.refuseWriteAt = 1;
  EXPECT_EQ(Export(trueType, 0, &stopped), 0x40030019u);
  EXPECT_EQ(stopped.ends, std::vector<ASInt32>{0});

  // The negative length is found before anything is sent: even the first part, whose 10 bytes are
  // present, is not announced.
  PDDoc negative = Open({Font("Type1"), Descriptor("/FontFile 12 0 R"),
                         "stream:/Length1 10 /Length2 -5 /Length3 0|" + Bytes(10)});
  ASSERT_TRUE(negative);
  Recorder none;
  EXPECT_EQ(Export(AcquireOk(negative, 10), 0, &none), 0x40030019u);
  EXPECT_TRUE(none.calls.empty());
  // A stream shorter than its lengths.
  PDDoc shortDoc = Open(
      {Font("TrueType"), Descriptor("/FontFile2 12 0 R"), "stream:/Length1 300|" + Bytes(100)});
  ASSERT_TRUE(shortDoc);
  Recorder cut;
  EXPECT_EQ(Export(AcquireOk(shortDoc, 10), 0, &cut), 0x40030019u);
  EXPECT_EQ(cut.ends, std::vector<ASInt32>{0});
}

TEST_F(TextProgramsTest, OldTypeZeroTrueTypeIsNotUsedAndStays) {
  // The header line says PDF 1.2, and the program hangs on the descendant's descriptor, object 12.
  // The Type 0 font itself has no descriptor.
  const std::string text =
      Text({"<< /Type /Font /Subtype /Type0 /BaseFont /Cid /Encoding /Identity-H "
            "/DescendantFonts [11 0 R] >>",
            "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Cid /CIDSystemInfo << /Registry "
            "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 12 0 R >>",
            Descriptor("/FontFile2 13 0 R"), "stream:/Length1 4|abcd"},
           "%PDF-1.2\n%\xE2\xE3\xCF\xD3\n");
  PDDoc doc = OpenText(text);
  ASSERT_TRUE(doc);
  PDFont f = AcquireOk(doc, 10);
  // Starts at 1 so that the 0 checked below must come from the call.
  ASInt32 embedded = 1;
  ASSERT_EQ(RaisedBy([&] { embedded = PDFontIsEmbedded(f); }), 0u);
  EXPECT_EQ(embedded, 0);
  // Clearing the cached answer makes PDFontFindProgram look again. The list below still holds a
  // single problem, so the two lookups together report it once.
  f->flags &= ~kPDFontNotEmbeddedCached;
  EXPECT_FALSE(PDFontFindProgram(f));
  EXPECT_EQ(Problems(doc), std::vector<ASErrorCode>{0x20030046});
  EXPECT_EQ(ProblemText(doc, 0), "Cid");
  // The program is passed over but not removed: the descriptor keeps its /FontFile2 stream.
  // Exporting is refused even with compact programs allowed, and before any write.
  EXPECT_EQ(CosObjGetType(CosDictGetByString(Obj(doc, 12), "FontFile2")), CosStream);
  EXPECT_FALSE(PDDocGetFlags(doc) & 0x1);
  Recorder r;
  EXPECT_EQ(Export(f, 1, &r), 0x40030019u);
  EXPECT_TRUE(r.calls.empty());
}

// NimbusSans-Regular cut into its three parts: the exported segments written as a segmented
// Type 1 file parse with fontTools, with or without the file's own trailer.
TEST_F(TextProgramsTest, ExportedTypeOneParsesWithFontTools) {
  const char* path = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
  std::string program;
  if (std::FILE* f = std::fopen(path, "rb")) {
    char buffer[8192];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) program.append(buffer, n);
    std::fclose(f);
  }
  if (program.empty() || !lark_testing::HaveProgram("python3"))
    GTEST_SKIP() << "fonts-urw-base35 missing";
  const size_t eexec = program.find("eexec\r");
  ASSERT_NE(eexec, std::string::npos);
  // The clear part runs through the carriage return after "eexec", 6 characters from where the
  // word was found. The last 532 bytes are the file's trailer and all between is the binary part.
  const size_t length1 = eexec + 6, length3 = 532, length2 = program.size() - length1 - length3;
  for (bool withTrailer : {true, false}) {
    SCOPED_TRACE(withTrailer);
    // Without the trailer the data ends with the binary part and /Length3 is 0, so the export has
    // to supply the zeros and cleartomark. Both runs must give the same name and glyph count.
    const std::string data = withTrailer ? program : program.substr(0, length1 + length2);
    PDDoc doc = Open({Font("Type1"), Descriptor("/FontFile 12 0 R"),
                      "stream:/Length1 " + std::to_string(length1) + " /Length2 " +
                          std::to_string(length2) + " /Length3 " +
                          std::to_string(withTrailer ? length3 : 0) + "|" + data});
    ASSERT_TRUE(doc);
    Recorder r;
    ASSERT_EQ(Export(AcquireOk(doc, 10), 0, &r), 0u);
    lark_testing::TempDir dir;
    lark_testing::WriteFile(dir / "font.pfb", r.AsPFB());
    std::string out;
    const int status = lark_testing::RunProcess(
        {"/usr/bin/python3", "-c",
         "import sys\nfrom fontTools.t1Lib import T1Font\nf = T1Font(sys.argv[1])\nf.parse()\n"
         "print(f['FontName'], len(f['CharStrings']))",
         (dir / "font.pfb").string()},
        "", &out);
    if (status != 0 && out.empty()) GTEST_SKIP() << "python3-fonttools missing";
    EXPECT_EQ(out, "NimbusSans-Regular 855\n");
  }
}

// A TrueType program exported from a file gives exactly the stream data qpdf decodes.
TEST_F(TextProgramsTest, ExportedTrueTypeMatchesQpdf) {
  const std::string font =
      lark_testing::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  if (font.empty() || !lark_testing::HaveProgram("qpdf"))
    GTEST_SKIP() << "fonts-dejavu-core or qpdf missing";
  const std::string text = Text({Font("TrueType", "/FirstChar 32 /LastChar 32 /Widths [318]"),
                                 Descriptor("/FontFile2 12 0 R"),
                                 "stream:/Length1 " + std::to_string(font.size()) + "|" + font},
                                "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  lark_testing::TempDir dir;
  lark_testing::WriteFile(dir / "doc.pdf", text);
  std::string expected;
  // Object 12 is the third body, the font program. qpdf prints its stream after decoding any
  // filters, which makes it an independent reading of the same file.
  ASSERT_EQ(lark_testing::RunProcess(
                {"qpdf", "--show-object=12", "--filtered-stream-data", (dir / "doc.pdf").string()},
                "", &expected),
            0);
  PDDoc doc = OpenText(text);
  ASSERT_TRUE(doc);
  Recorder r;
  ASSERT_EQ(Export(AcquireOk(doc, 10), 0, &r), 0u);
  EXPECT_EQ(r.bytes.size(), expected.size());
  // The sizes are compared first because EXPECT_EQ prints them. The contents go through
  // EXPECT_TRUE so that a mismatch does not print the whole binary program.
  EXPECT_TRUE(r.bytes == expected);
}

// A compact program that Ghostscript embeds, exported with compact programs allowed, gives
// exactly the stream data qpdf decodes.
TEST_F(TextProgramsTest, ExportedCompactProgramMatchesQpdf) {
  if (!lark_testing::HaveProgram("ps2pdf") || !lark_testing::HaveProgram("qpdf"))
    GTEST_SKIP() << "ghostscript or qpdf missing";
  lark_testing::TempDir dir;
  lark_testing::WriteFile(dir / "page.ps",
                          "%!PS\n/Helvetica findfont 24 scalefont setfont 72 700 moveto "
                          "(Hello fonts) show showpage\n");
  std::string ignored;
  // The prepress setting makes Ghostscript embed Helvetica too, one of the standard fonts that may
  // otherwise be left out. Without an embedded program there would be nothing to export.
  ASSERT_EQ(lark_testing::RunProcess({"ps2pdf", "-dPDFSETTINGS=/prepress",
                                      (dir / "page.ps").string(), (dir / "page.pdf").string()},
                                     "", &ignored),
            0);
  PDDoc doc = OpenText(lark_testing::ReadFile(dir / "page.pdf"));
  ASSERT_TRUE(doc);
  CosObj fonts = CosNewNull();
  ASSERT_EQ(RaisedBy([&] {
              CosObj resources = PDPageTreeGetInheritedAttr(PDDocGetPageObjByNum(doc, 0),
                                                            ASAtomFromString("Resources"));
              fonts = CosDictGetByString(resources, "Font");
            }),
            0u);
  ASSERT_EQ(CosObjGetType(fonts), CosDict);
  CosObj fontDict = CosNewNull();
  // The page uses one font, so the first value met is the one wanted. The callback stores it
  // through `out` and returns 0 to end the enumeration.
  CosObjEnum(
      fonts,
      [](CosObj, CosObj value, void* out) -> ASBool {
        *static_cast<CosObj*>(out) = value;
        return 0;
      },
      &fontDict);
  PDFont font = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              font = DocResourcesRecGetFont(Res(doc),
                                            PDFontAcquireFromCosObj(Res(doc), fontDict, nullptr));
            }),
            0u);
  CosObj program = CosDictGetByString(PDFontGetDescriptor(font), "FontFile3");
  ASSERT_EQ(CosObjGetType(program), CosStream);
  std::string expected;
  // Ghostscript chooses the object numbers, so the program's number is taken from the opened
  // document and handed to qpdf, which reads the same file.
  ASSERT_EQ(
      lark_testing::RunProcess({"qpdf", "--show-object=" + std::to_string(CosObjGetID(program)),
                                "--filtered-stream-data", (dir / "page.pdf").string()},
                               "", &expected),
      0);
  Recorder r;
  ASSERT_EQ(Export(font, 1, &r), 0u);
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(r.bytes.size(), expected.size());
  EXPECT_TRUE(r.bytes == expected);
  // A compact program is copied raw, so its calls are all kind 2, announcements included, with no
  // clear text part and no end marker.
  for (const Call& c : r.calls) EXPECT_EQ(c.kind, 2);
}

}  // namespace
