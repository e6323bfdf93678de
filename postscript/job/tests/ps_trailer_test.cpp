// The document trailer, the font download driver and its DSC comments, the font re-encodings,
// the PDFVars part of the setup, the metadata block and the page-box pdfmarks, over documents of
// the fixture writer.
#include <fstream>

#include "fonts/model/pd_font.h"
#include "images/xmp_toolkit/xmp_toolkit.h"
#include "postscript/job/ps_doc_trailer.h"
#include "postscript/job/ps_job_stages.h"
#include "postscript/job/ps_metadata.h"
#include "postscript/job/ps_pdfvars.h"
#include "postscript/job/ps_procset_library.h"
#include "postscript/job/ps_res_tree.h"
#include "postscript/job/tests/ps_dsc_env.h"
#include "support/streams/as_stm_formatter.h"

// The header's environment resets the recording fakes of other tests; these tests run the real
// steps, so the record stays empty.
namespace fake_dsc {
// A function-local static is built at the first call, so the record exists however early another
// translation unit asks for it, and callers share the one object by reference.
Calls& Recorded() {
  static Calls calls;
  return calls;
}
void PutInPlace() {}
}  // namespace fake_dsc

namespace {

using dsc_testing::DscTest;

// Objects 3 onwards of fonts.pdf.
constexpr ASInt32 kFoo = 3;        // TrueType, WinAnsiEncoding
// The numbers are positions in the script's font list plus 3: Helvetica is the second entry, hence
// 4. Entries also refer to one another by such numbers (8 0 R, 11 0 R), so a new font belongs at
// the end of the list.
constexpr ASInt32 kHelvetica = 4;  // Type 1, not embedded, no encoding
constexpr ASInt32 kGappy = 5;      // Type 1 with Differences and no base encoding
constexpr ASInt32 kSubset = 6;     // ABCDEF+Foo
// Object 8 is the descendant CIDFont. It has no constant because the tests reach it through this
// font.
constexpr ASInt32 kComposite = 7;  // Type 0 over object 8
constexpr ASInt32 kEvil = 9;       // a BaseFont closing a string and running showpage
constexpr ASInt32 kBold = 10;      // Arial,Bold, TrueType WinAnsi

// Run with python3 -c, so sys.argv[1] is the directory holding pdfgen and sys.argv[2] the output
// directory. It writes three documents: fonts.pdf with the fonts above, xmp.pdf with a short
// description in its packet, and bigxmp.pdf, where 70000 letters in the description make the
// packet too long to be passed on.
const char* kFontScript = R"PY(
import sys
sys.path.insert(0, sys.argv[1])
import pdfgen
out = sys.argv[2]
S = pdfgen.stream_object
fonts = [
    b"<< /Type /Font /Subtype /TrueType /BaseFont /Foo /Encoding /WinAnsiEncoding >>",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Gappy /Encoding "
    b"<< /Type /Encoding /Differences [65 /A /B 70 /F#20x] >> /FontDescriptor 11 0 R >>",
    b"<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Foo /Encoding /WinAnsiEncoding >>",
    b"<< /Type /Font /Subtype /Type0 /BaseFont /Bar /Encoding /Identity-H "
    b"/DescendantFonts [8 0 R] >>",
    b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Bar "
    b"/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>",
    b"<< /Type /Font /Subtype /TrueType /BaseFont /Evil#29showpage#0a "
    b"/Encoding /WinAnsiEncoding >>",
    b"<< /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold /Encoding /WinAnsiEncoding >>",
    b"<< /Type /FontDescriptor /FontName /Gappy /Flags 4 /FontBBox [0 0 1000 1000] "
    b"/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>",
]
page = {"content": b"BT /F1 12 Tf (A) Tj ET",
        "resources": b"<< /Font << /F1 3 0 R /F2 4 0 R /F3 5 0 R /F4 6 0 R /F5 7 0 R "
                     b"/F6 9 0 R /F7 10 0 R >> >>"}
open(out + "/fonts.pdf", "wb").write(pdfgen.build_shared_pdf(fonts, [page]))

def xmp(description):
    return (b'<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>'
            b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF '
            b'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
            b'<rdf:Description rdf:about="" xmlns:pdf="http://ns.adobe.com/pdf/1.3/" '
            b'xmlns:dc="http://purl.org/dc/elements/1.1/" pdf:Producer="Fixture maker" '
            b'pdf:Trapped="False"><dc:format>application/pdf</dc:format>'
            b'<dc:description><rdf:Alt><rdf:li xml:lang="x-default">' + description +
            b'</rdf:li></rdf:Alt></dc:description></rdf:Description></rdf:RDF></x:xmpmeta>'
            b'<?xpacket end="w"?>')
plain = {"content": b"0 0 10 10 re f"}
for name, text in (("xmp", b"Fixture text"), ("bigxmp", b"x" * 70000)):
    meta = S(b"/Type /Metadata /Subtype /XML", xmp(text))
    open(out + "/" + name + ".pdf", "wb").write(
        pdfgen.build_shared_pdf([meta], [plain], catalog_entries=b"/Metadata 3 0 R"))
)PY";

// What the client's download procedure saw, and what it answers.
struct Downloads {
  // Grows by one name a call, in call order, so both the order and the number of downloads can be
  // checked. The entries of globals run parallel to it.
  std::vector<std::string> fonts;
  std::vector<ASUns8> globals;
  // Zero stands for a failed download, which PSDownloadFont turns into the error
  // kPSErrFontDownload.
  ASBool answer = 1;
  // Handed back through the client's vmUsed, from where it is added to the caller's memory
  // estimate.
  ASInt32 vm = 0;
};
// The client's download procedure is a plain function, so it reaches the running test's record
// through this pointer. It is set in SetUp and cleared in TearDown; a download outside that span
// would go through null.
Downloads* gDownloads = nullptr;

// Leaves a marker in the job in place of a font program, so a test sees where the font landed
// among the lines around it. The doubled percent sign is printf's escape: the job gets "%font
// Foo".
ASBool Download(ASStm stream, PDFontRec* font, PDPrintClient* client, ASUns8 global) {
  char name[128] = {};
  PDFontGetName(font, name, sizeof name);
  gDownloads->fonts.push_back(name);
  gDownloads->globals.push_back(global);
  ASStmPrintf(stream, "%%font %s\n", name);
  client->vmUsed = gDownloads->vm;
  return gDownloads->answer;
}

// Two composite items for every Type 0 font: a plain font, then one over a CMap.
PSCJKFontItem gItems[2] = {
    {"Bar-Plain", "Identity-H", "Bar", 0, 0, nullptr, 1},
    {"Bar-UniJIS-UCS2-H", "UniJIS-UCS2-H", "Bar,Bold", 1, 0, nullptr, 0},
};
// Clears the result first, so a font that is not Type 0 comes back with a count of 0 and no items.
// The items are static, and nothing has to be freed by the taker.
void CJKItems(PDFont font, PSCJKFontResource* out, PDPrintClient*) {
  *out = {};
  if (PDFontGetSubtype(font) != ASAtomFromString("Type0")) return;
  out->count = 2;
  out->items = gItems;
}

// The generated PDFs are made once for the suite and shared by its tests, while downloads_ belongs
// to one test, since googletest builds a new fixture object for each test.
class TrailerTest : public DscTest {
 protected:
  static void SetUpTestSuite() {
    DscTest::SetUpTestSuite();
    fontFixtures_ = std::make_unique<lark_testing::TempDir>();
    std::string out;
    // The exit code is kept instead of being asserted here, so that a machine where the script
    // fails gets skipped tests from SetUp rather than failures.
    fontsOk_ = lark_testing::RunProcess({"python3", "-c", kFontScript, LARK_SOURCE_DIR "/testing",
                                         fontFixtures_->path().string()},
                                        "", &out) == 0;
  }
  static void TearDownTestSuite() {
    // The directory with the generated PDFs goes before the base suite is taken down, the reverse
    // of the order in which they were set up.
    fontFixtures_.reset();
    DscTest::TearDownTestSuite();
  }
  void SetUp() override {
    DscTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so it has to be asked for here
    // before going on.
    if (IsSkipped()) return;
    if (!fontsOk_) GTEST_SKIP() << "font fixtures not made";
    gDownloads = &downloads_;
    client_.downloadFont = Download;
    // The setting takes no controller or parameters and so outlives a test that turns it on.
    // Resetting it keeps the hint procedures out of the exact texts that other tests expect.
    PSSetTrappingHints(0);
  }
  void TearDown() override {
    // downloads_ dies with the fixture object, so the pointer to it must not stay behind.
    gDownloads = nullptr;
    DscTest::TearDown();
    // Jobs and metadata start the XMP toolkit over this test's binder.
    PDMetadataToolkitTerminate();
  }

  // The name picks any of the script's documents, such as "xmp.pdf"; all are in the same
  // directory.
  PDDoc OpenFonts(const std::string& name = "fonts.pdf") {
    return OpenPath(fontFixtures_->path().string() + "/" + name);
  }
  // A raised error is reported as a failure and null is returned. EXPECT is used because
  // googletest's ASSERT macros return without a value and so do not fit a function that returns
  // one.
  PDFont Font(PDDoc doc, ASInt32 number) {
    PDFont font = nullptr;
    EXPECT_EQ(RaisedBy([&] { font = PSAcquirePDFont(doc, Obj(doc, number)); }), 0u);
    return font;
  }
  // Gives the font an engine font of its own without building one.
  static void GiveEngineFont(PDFont font, ASInt32 engine) {
    // Handle and flag go together: the flag says that the font's engine font has been built, and
    // the handle is what the flag vouches for.
    font->engineFont = engine;
    font->flags |= kPDFontEngineBuilt;
  }
  // Gives the code of the error that the body raised, or 0 when it ran to its end.
  ASErrorCode Run(const std::function<void()>& body) { return RaisedBy(body); }

  inline static std::unique_ptr<lark_testing::TempDir> fontFixtures_;
  inline static bool fontsOk_ = false;
  Downloads downloads_;
};

// ---- Document trailer ----

TEST_F(TrailerTest, TrailerListsProcessColoursNeededAndSuppliedResources) {
  PDDoc doc = OpenFonts();
  ASSERT_NE(doc, nullptr);
  struct Case {
    const char* what;
    ASInt16 dsc;
    ASInt16 procsetPolicy;
    // Each switch governs a list of its own. The second case has needed at 0, so Helvetica is
    // missing from its text although it was recorded as not supplied.
    ASInt32 needed, supplied;
    std::string expected;
  };
  // The expected texts are whole outputs, so they also fix what must be absent. ABCDEF+Foo is in
  // no case: it is first recorded as not supplied, and the trailer does not ask the printer for a
  // subset. In the last case the procset policy of 2 takes the procsets out of the supplied list,
  // and one line among the needed resources stands for them.
  const std::vector<Case> cases = {
      {"no DSC: the colours line alone", 0, 0, 1, 1,
       "%%DocumentProcessColors: Cyan Magenta Yellow Black\n"},
      {"all supplied, procsets in the job", 1, 0, 0, 1,
       "%%Trailer\n%%DocumentProcessColors: Cyan Magenta Yellow Black\n"
       "%%DocumentSuppliedResources:\n%%+ font Foo\n%%+ procset l2check 6.0 1\n"
       "%%+ procset pdfvars 6.0 1\n%%+ procset pdfutil 6.0 1\n%%+ procset pdf 6.0 1\n"
       "%%+ procset pdflev2 6.0 1\n%%+ procset pdftext 6.0 1\n%%+ procset pdfasc.prc 6.0 1\n"
       "%%EOF\n"},
      {"procsets asked of the printer", 1, 2, 1, 1,
       "%%Trailer\n%%DocumentProcessColors: Cyan Magenta Yellow Black\n"
       "%%DocumentNeededResources:\n%%+ font Helvetica\n"
       "%%+ procset (Morva Larkwell - PDF operators) 1.2 0\n"
       "%%DocumentSuppliedResources:\n%%+ font Foo\n%%EOF\n"},
  };
  for (const Case& c : cases) {
    // The text is compared in full after each pass, so a pass relies on starting with an empty
    // output. The parameters are changed after the controller is made, and the steps must still
    // see them.
    PDPrintController controller = Controller(doc);
    params_.emitDSC = c.dsc;
    params_.resPolicy[6] = c.procsetPolicy;
    // Four bits for the four process inks; with all of them set the line names Cyan, Magenta,
    // Yellow and Black.
    controller->processColors = 0xF;
    controller->procsetNeeded[0] = 1;
    controller->neededAtEnd = c.needed;
    controller->suppliedAtEnd = c.supplied;
    ASSERT_EQ(Run([&] {
                // The last argument is 1 for a font that the job supplies and 0 for one expected
                // in the printer. Foo therefore appears under the supplied resources and Helvetica
                // under the needed ones.
                PSNoteFontUse(controller, Font(doc, kFoo), 1);
                PSNoteFontUse(controller, Font(doc, kHelvetica), 0);
                PSNoteFontUse(controller, Font(doc, kSubset), 0);
                PSNoteFontUse(controller, Font(doc, kSubset), 1);  // the first mark stays
                PSEmitDocTrailer(controller, nullptr);
              }),
              0u)
        << c.what;
    EXPECT_EQ(Text(), c.expected) << c.what;
  }
}

// A subset font that the job supplies stands between resource comments naming it, so the
// trailer lists it as supplied (a subset the printer would be asked for is still left out, as
// above).
TEST_F(TrailerTest, SuppliedSubsetFontsAreListed) {
  PDDoc doc = OpenFonts();
  ASSERT_NE(doc, nullptr);
  PDPrintController controller = Controller(doc);
  controller->suppliedAtEnd = 1;
  ASSERT_EQ(Run([&] {
              PSNoteFontUse(controller, Font(doc, kSubset), 1);
              PSEmitDocTrailer(controller, nullptr);
            }),
            0u);
  // The header is part of the searched text, so the font must be the first entry of the list and
  // not merely be named somewhere in the trailer.
  EXPECT_NE(Text().find("%%DocumentSuppliedResources:\n%%+ font ABCDEF+Foo\n"), std::string::npos)
      << Text();
}

// The same document gives the same job: fonts are listed in the order the job first met them,
// whatever order their records have in memory.
TEST_F(TrailerTest, FontLinesFollowTheOrderTheFontsWereRecorded) {
  PDDoc doc = OpenFonts();
  ASSERT_NE(doc, nullptr);
  // The second order is the reverse of the first, so a list sorted by object number, name or
  // address could match one of them at most.
  const std::vector<std::vector<ASInt32>> orders = {{kFoo, kSubset, kBold, kGappy},
                                                    {kGappy, kBold, kSubset, kFoo}};
  for (const std::vector<ASInt32>& order : orders) {
    PDPrintController controller = Controller(doc);
    controller->suppliedAtEnd = 1;
    std::string expected = "%%DocumentSuppliedResources:\n";
    ASSERT_EQ(Run([&] {
                for (ASInt32 id : order) {
                  PSNoteFontUse(controller, Font(doc, id), 1);
                  // The expected lines come from the function that writes font comments in the
                  // body of a job, so the trailer is held to the same spelling of the names as
                  // well as to their order.
                  PSWriteFontComment(Font(doc, id), controller, controller->stream, "%%+ font");
                }
              }),
              0u);
    expected += Text();
    // Drops the comments just written, which leaves the trailer alone in the text searched below.
    text_.clear();
    ASSERT_EQ(Run([&] { PSEmitDocTrailer(controller, nullptr); }), 0u);
    EXPECT_NE(Text().find(expected), std::string::npos) << expected << "\n---\n" << Text();
  }
}

// The PDF name Evil#29showpage#0a decodes to one with a closing parenthesis and a line feed. Such
// a name is written as a PostScript string with both characters escaped, while a plain one like
// Foo goes out bare.
TEST_F(TrailerTest, FontLinesKeepDocumentNamesOutOfTheComments) {
  PDDoc doc = OpenFonts();
  ASSERT_NE(doc, nullptr);
  PDPrintController controller = Controller(doc);
  ASSERT_EQ(Run([&] {
              PSWriteFontComment(Font(doc, kEvil), controller, controller->stream, "%%+ font");
            }),
            0u);
  // The line feed inside the name would end the comment and start a line of PostScript.
  EXPECT_EQ(Text(), "%%+ font (Evil\\)showpage\\n)\n");
}

TEST_F(TrailerTest, ProcessColoursOfSeparationAndDeviceNSpaces) {
  PDDoc doc = OpenFonts();
  ASSERT_NE(doc, nullptr);
  PDPrintController controller = Controller(doc);
  CosDoc cos = PDDocGetCosDoc(doc);
  // These helpers build the colour spaces straight in the open document, which saves a PDF for
  // every case.
  auto name = [&](const char* text) { return CosNewNameFromString(cos, 0, text); };
  auto array = [&](std::initializer_list<CosObj> items) {
    CosObj a = CosNewArray(cos, 0, static_cast<ASInt32>(items.size()));
    ASInt32 i = 0;
    for (CosObj item : items) CosArrayInsert(a, i++, item);
    return a;
  };
  struct Case {
    const char* what;
    // A function rather than a finished object, because it is called inside Run: an error raised
    // while the space is being built is then caught and reported under the name of its case.
    std::function<CosObj()> space;
    ASUns16 bits;
  };
  // Magenta is bit 4, and Cyan with Black gives 3. A spot colour adds no bit and does not hide its
  // neighbours, so DeviceN with Cyan, Spot and Black is still 3. A plain DeviceCMYK name gives 0
  // here, and an empty array gives 0 without raising an error.
  const std::vector<Case> cases = {
      {"Separation Magenta",
       [&] {
         return array({name("Separation"), name("Magenta"), name("DeviceCMYK"), CosNewNull()});
       },
       4},
      {"DeviceN with a spot",
       [&] {
         return array({name("DeviceN"), array({name("Cyan"), name("Spot"), name("Black")}),
                       name("DeviceCMYK"), CosNewNull()});
       },
       3},
      {"Separation of a spot",
       [&] {
         return array({name("Separation"), name("Spot"), name("DeviceCMYK"), CosNewNull()});
       },
       0},
      {"a device space", [&] { return name("DeviceCMYK"); }, 0},
      {"an empty array", [&] { return array({}); }, 0},
  };
  for (const Case& c : cases) {
    // Starts from no inks, so bits noted for the case before cannot show up in this one.
    controller->processColors = 0;
    ASSERT_EQ(Run([&] { PSNoteProcessColors(controller, c.space()); }), 0u) << c.what;
    EXPECT_EQ(controller->processColors, c.bits) << c.what;
  }
}

// ---- Download driver ----

TEST_F(TrailerTest, DownloadModesFollowThePolicies) {
  PDDoc doc = OpenFonts();
  ASSERT_NE(doc, nullptr);
  CPDRes single(Obj(doc, kFoo), 4, 0, 0);
  CPDRes shared(Obj(doc, kFoo), 4, 0, 2);
  // Differs from the node above in its single-page flag, which is what policy 0 looks at: the
  // single node gives mode 1, this one mode 0, and no node at all also gives 0.
  shared.singlePage = 0;
  struct Case {
    ASInt32 font;
    // The slot of resPolicy that holds the policy for this kind of font. In the cases it is 0 for
    // a standard font, 2 for the Type 1 font with a descriptor, 4 for TrueType and 5 for a
    // composite font.
    ASInt16 policyIndex, policy;
    ASInt32 level;
    const CPDRes* node;
    ASInt32 mode;
  };
  // A policy other than 0 comes back as the mode unchanged, with one exception: 3 becomes 1 at
  // level 1 and stays 3 at level 2.
  const Case cases[] = {
      {kHelvetica, 0, 2, 2, nullptr, 2},  // standard font, policy of standard fonts
      {kHelvetica, 0, 0, 2, &single, 1},  // policy 0: by the node's single-page flag
      {kHelvetica, 0, 0, 2, &shared, 0}, {kHelvetica, 0, 0, 2, nullptr, 0},
      {kFoo, 4, 3, 1, nullptr, 1},  // on demand is the whole page at level 1
      {kFoo, 4, 3, 2, nullptr, 3},       {kFoo, 4, 4, 2, nullptr, 4},
      {kGappy, 2, 2, 3, nullptr, 2},     {kComposite, 5, 2, 3, nullptr, 2},
  };
  for (const Case& c : cases) {
    // Back to the defaults first, since a case sets one slot and would otherwise inherit the
    // policies of the cases before it.
    PDPrintParamsInit(&params_);
    params_.resPolicy[c.policyIndex] = c.policy;
    params_.psLevel = c.level;
    // No case expects -1, so a mode that was not assigned cannot pass for a right one.
    ASInt32 mode = -1;
    ASSERT_EQ(Run([&] { mode = PSFontDownloadMode(Font(doc, c.font), c.node, &params_); }), 0u);
    EXPECT_EQ(mode, c.mode) << "font " << c.font << " policy " << c.policy;
  }
}

TEST_F(TrailerTest, DownloadsOnceBetweenGlobalVMLinesAndFailsWithTheFontName) {
  PDDoc doc = OpenFonts();
  ASSERT_NE(doc, nullptr);
  struct Case {
    ASInt32 level;
    ASInt16 eps;
    bool bracketed;
  };
  // The bracketing lines need level 2, because level 1 has no setglobal, and they are left out of
  // EPS. The two global VM parameters are 1 in all three cases, so level and EPS alone make the
  // difference.
  for (const Case c : {Case{2, 0, true}, Case{1, 0, false}, Case{2, 1, false}}) {
    PDPrintController controller = Controller(doc);
    downloads_ = {};
    downloads_.vm = 700;
    params_.psLevel = c.level;
    params_.eps = c.eps;
    params_.globalVMDownload = 1;
    params_.fontsInGlobalVM = 1;
    PDFont foo = Font(doc, kFoo);
    GiveEngineFont(foo, 41);
    // Not zero, to show that the font's memory is added to the estimate rather than stored over
    // it: 5 + 700 = 705. The second call adds nothing.
    ASInt32 estimate = 5;
    ASBool first = 0, second = 1;
    ASSERT_EQ(Run([&] {
                PSNoteFontUse(controller, foo, 1);
                first = PSDownloadFont(controller, &estimate, nullptr, foo, 0);
                // The font is already marked as downloaded, so this returns false without calling
                // the client's procedure again.
                second = PSDownloadFont(controller, &estimate, nullptr, foo, 0);
              }),
              0u);
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(downloads_.fonts, std::vector<std::string>{"Foo"});
    // The client is told to use global VM in the unbracketed cases too, so the flag does not
    // depend on whether the bracketing lines were written.
    EXPECT_EQ(downloads_.globals, std::vector<ASUns8>{1});
    EXPECT_EQ(estimate, 705);
    // The opening line saves the current allocation mode in userdict under pdf_svglb before
    // switching to global VM, and the closing line puts the saved mode back instead of assuming
    // that it was local.
    const std::string expected =
        c.bracketed ? "userdict /pdf_svglb currentglobal put true setglobal\n%font Foo\n"
                      "\nuserdict /pdf_svglb get setglobal\n"
                    : "%font Foo\n";
    EXPECT_EQ(Text(), expected) << "level " << c.level << " eps " << c.eps;
    PSPageFontEntry* entry = PSFindPageFont(controller, foo);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->flags, kPSPageFontSeen | kPSPageFontDownloaded);
    EXPECT_EQ(ASAtomGetString(entry->name), std::string("Foo"));
    PSFreeFontUsage(controller);
  }

  PDPrintController controller = Controller(doc);
  downloads_ = {};
  // The client now reports a failure. The error must leave PSDownloadFont as a raised code, and
  // its text must still name the font once the error has been caught. The null estimate shows that
  // a caller may go without one.
  downloads_.answer = 0;
  PDFont foo = Font(doc, kFoo);
  EXPECT_EQ(Run([&] {
              PSNoteFontUse(controller, foo, 1);
              PSDownloadFont(controller, nullptr, nullptr, foo, 0);
            }),
            kPSErrFontDownload);
  EXPECT_STREQ(PSFontDownloadErrorText(), "Error in downloading font: Foo");
  PSFreeFontUsage(controller);
}

TEST_F(TrailerTest, FontsNotDownloadedGetTheirIncludeComments) {
  PDDoc doc = OpenFonts();
  ASSERT_NE(doc, nullptr);
  PDPrintController controller = Controller(doc);
  // Slots 0 and 4 cover Helvetica and the TrueType fonts. Policy 2 means that the font is not sent
  // and the printer is asked for it.
  params_.resPolicy[0] = 2;
  params_.resPolicy[4] = 2;
  // Starts as true so that the false checked below must come from the call.
  ASBool result = 1;
  ASSERT_EQ(Run([&] {
              PDFont helvetica = Font(doc, kHelvetica);
              result = PSDownloadFont(controller, nullptr, nullptr, helvetica,
                                      PSFontDownloadMode(helvetica, nullptr, &params_));
              PDFont subset = Font(doc, kSubset);
              // Leaves no line in the expected text: a subset is cut for one document, and a
              // printer could not be asked for it by name.
              PSDownloadFont(controller, nullptr, nullptr, subset,
                             PSFontDownloadMode(subset, nullptr, &params_));
              // Needed in its own walk but not supplied: the printer is asked for it.
              PSDownloadFont(controller, nullptr, nullptr, Font(doc, kBold), 0);
            }),
            0u);
  EXPECT_FALSE(result);
  EXPECT_EQ(Text(), "%%IncludeResource: font Helvetica\n%%IncludeResource: font Arial,Bold\n");
  EXPECT_TRUE(downloads_.fonts.empty());
}

// ---- Encodings ----

TEST_F(TrailerTest, SimpleFontsAreReencodedOnce) {
  PDDoc doc = OpenFonts();
  ASSERT_NE(doc, nullptr);
  PDPrintController controller = Controller(doc);
  // The policy says not to send the font, yet the marker is expected: PSDownloadFont goes by the
  // mode it is passed, which is 0 here, and does not look the policy up again.
  params_.resPolicy[4] = 2;
  ASSERT_EQ(Run([&] {
              PDFont foo = Font(doc, kFoo);
              GiveEngineFont(foo, 51);
              PSNoteFontUse(controller, foo, 1);
              PSDownloadFont(controller, nullptr, nullptr, foo, 0);
              PSDownloadFontEncoding(controller, foo, 0, nullptr);
              // Writes nothing, as the encoding of this font has already gone out in this job. The
              // expected text has a single TZ line.
              PSDownloadFontEncoding(controller, foo, 0, nullptr);
            }),
            0u);
  // The font's PostScript name is N and its object number, here N3. The 1 picks the WinAnsi list,
  // and the array opened by the bracket stays empty because the font has no Differences.
  EXPECT_EQ(Text(), "%font Foo\n[/N3 (Foo) 1 TZ\n");
  PSFreeFontUsage(controller);

  // Downloaded into global VM: the global form of the operator.
  controller = Controller(doc);
  params_.globalVMDownload = 1;
  params_.psLevel = 2;
  ASSERT_EQ(Run([&] {
              PDFont foo = Font(doc, kFoo);
              PSNoteFontUse(controller, foo, 1);
              PSDownloadFont(controller, nullptr, nullptr, foo, 0);
              // Writes the operator directly, without the check for an encoding already sent that
              // PSDownloadFontEncoding makes.
              PSEmitFontReencode(0, foo, controller->stream, controller);
            }),
            0u);
  EXPECT_NE(Text().find("[/N3 (Foo) 1 TZG\n"), std::string::npos) << Text();
  PSFreeFontUsage(controller);
}

TEST_F(TrailerTest, StandardFontsListEveryCodeAndDifferencesMarkTheirGaps) {
  PDDoc doc = OpenFonts();
  ASSERT_NE(doc, nullptr);
  PDPrintController controller = Controller(doc);
  ASSERT_EQ(
      Run([&] { PSEmitFontReencode(0, Font(doc, kHelvetica), controller->stream, controller); }),
      0u);
  std::string text = Text();
  // Searching backwards from position 0 can match at the start alone, so this tests for a prefix.
  // The other rfind calls with 0 do the same.
  ASSERT_EQ(text.rfind("[ 0/", 0), 0u) << text;
  const std::string tz = "/N4 (Helvetica) -1 TZ\n";
  // Guards the subtraction below: the sizes are unsigned, and a text shorter than tz would wrap
  // round to a huge position.
  ASSERT_GE(text.size(), tz.size());
  EXPECT_EQ(text.substr(text.size() - tz.size()), tz);
  // Skips the bracket, the space and the starting code 0, three characters, and stops before the
  // TZ line. What remains is the glyph names with their line ends.
  const std::string names = text.substr(3, text.size() - tz.size() - 3);
  size_t count = 0, lines = 0;
  for (char c : names) {
    count += c == '/';
    lines += c == '\n';
  }
  // One name for each code from 0 to 255. With six names a line that is 42 * 6 = 252 names and a
  // last line of four.
  EXPECT_EQ(count, 256u);
  EXPECT_EQ(lines, 43u);  // 42 full lines of six names and one of four
  // Codes without a glyph are listed as space instead, which is why the list begins with /space at
  // code 0.
  EXPECT_EQ(names.find(".notdef"), std::string::npos);
  EXPECT_EQ(names.rfind("/space/", 0), 0u) << names;
  // B is code 66 and 66 = 11 * 6, so it starts a line, and G at 71 ends it.
  EXPECT_NE(names.find("/B/C/D/E/F/G\n"), std::string::npos);

  controller = Controller(doc);
  ASSERT_EQ(Run([&] { PSEmitFontReencode(0, Font(doc, kGappy), controller->stream, controller); }),
            0u);
  text = Text();
  // The code of each run's first name, and a glyph name that is no PostScript name as a string.
  EXPECT_NE(text.find(" 65/A/B 70(F x) cvn cvlit "), std::string::npos) << text;
  EXPECT_NE(text.find("/N5 (Gappy) -1 TZ\n"), std::string::npos) << text;
}

TEST_F(TrailerTest, StyleAndCompositeFontsGetTheirOperators) {
  PDDoc doc = OpenFonts();
  ASSERT_NE(doc, nullptr);
  PDPrintController controller = Controller(doc);
  ASSERT_EQ(Run([&] {
              PDFont bold = Font(doc, kBold);
              // A synthetic style of 2 adds the MakeBold line, which redefines N10 from itself and
              // so has to follow the TZ line that defines it.
              PDFontSetSynthStyle(bold, 2);
              PSEmitFontReencode(0, bold, controller->stream, controller);
              PSEmitFontReencode(0, Font(doc, kEvil), controller->stream, controller);
            }),
            0u);
  EXPECT_EQ(Text(),
            "[/N10 (Arial,Bold) 1 TZ\n/N10 /N10 MakeBold\n"
            "[/N9 (Evil\\)showpage\\n) 1 TZ\n");

  controller = Controller(doc);
  // The client's two items replace the font's own name and encoding. The plain one is re-encoded
  // by TZ under N7 itself, while the one over a CMap becomes N7Component1. Its base name Bar,Bold
  // comes out as (Bar) followed by a MakeBold line, and Adobe-Identity is the registry and
  // ordering of the descendant font.
  client_.cjkFontResource = CJKItems;
  params_.resPolicy[5] = 2;
  ASSERT_EQ(Run([&] { PSDownloadFontEncoding(controller, Font(doc, kComposite), 2, nullptr); }),
            0u);
  EXPECT_EQ(Text(),
            "%%BeginResource: encoding\n% Identity-H\n"
            "[ /N7 (Bar-Plain) -1 TZ\n"
            "%PDF_BeginEncoding: N7Component1 (Bar-UniJIS-UCS2-H)\n"
            "/N7Component1 (Bar-UniJIS-UCS2-H) /UniJIS-UCS2-H [ (Bar) ]\n"
            " /Adobe-Identity [ /SansSerif ] 0 TZzero\n"
            "/N7Component1 /N7Component1 MakeBold\n"
            "%%EndResource\n");

  // Without items the font's own name and encoding.
  controller = Controller(doc);
  client_.cjkFontResource = nullptr;
  params_.noSubstitution = 1;
  ASSERT_EQ(
      Run([&] { PSEmitType0Encoding(controller->stream, Font(doc, kComposite), controller); }), 0u);
  EXPECT_EQ(Text(),
            "%PDF_BeginEncoding: N7 (Bar)\n/N7 (Bar) /Identity-H [ (Bar) ]\n"
            " /NoSubstitution [ /Serif ] 0 TZzero\n");
}

// ---- PDFVars ----

TEST_F(TrailerTest, PDFVarsPartWritesItsProcsetsInOrder) {
  PDDoc doc = OpenFonts();
  ASSERT_NE(doc, nullptr);
  // Initialising runs PDF before PDFText and terminating runs them the other way round, as the
  // order of the names in the arrays shows. InitAll also ends with initgs.
  const std::string closing =
      "PDFVars/DocInitAll{[PDF PDFText]{/docinitialize get exec}forall }put\n"
      "PDFVars/InitAll{[PDF PDFText]{/initialize get exec}forall initgs}put\n"
      "PDFVars/TermAll{[PDFText PDF]{/terminate get exec}forall}put\n";
  auto resources = [](const std::string& text) {
    std::vector<std::string> names;
    for (size_t at = text.find("%%BeginResource: "); at != std::string::npos;
         at = text.find("%%BeginResource: ", at + 1))
      names.push_back(text.substr(at + 17, text.find('\n', at) - at - 17));
    return names;
  };
  struct Case {
    ASInt32 level;
    ASInt16 separable;
    ASInt16 policy;
    std::vector<std::string> procsets;
  };
  // Levels 2 and 3 open with a check of the interpreter's level and have a level procset between
  // pdf and pdftext. Level 1 has neither, but separable output puts sep_ops and pdflev1sep in that
  // place. With policy 2 the step writes nothing, not even the closing lines.
  const std::vector<Case> cases = {
      {3,
       0,
       0,
       {"procset l3check 6.0 1", "procset pdfvars 6.0 1", "procset pdfutil 6.0 1",
        "procset pdf 6.0 1", "procset pdflev3 6.0 1", "procset pdftext 6.0 1",
        "procset pdfasc.prc 6.0 1"}},
      {2,
       0,
       0,
       {"procset l2check 6.0 1", "procset pdfvars 6.0 1", "procset pdfutil 6.0 1",
        "procset pdf 6.0 1", "procset pdflev2 6.0 1", "procset pdftext 6.0 1",
        "procset pdfasc.prc 6.0 1"}},
      {1,
       0,
       0,
       {"procset pdfvars 6.0 1", "procset pdfutil 6.0 1", "procset pdf 6.0 1",
        "procset pdftext 6.0 1", "procset pdfasc.prc 6.0 1"}},
      {1,
       1,
       0,
       {"procset pdfvars 6.0 1", "procset pdfutil 6.0 1", "procset pdf 6.0 1",
        "procset sep_ops 6.0 1", "procset pdflev1sep 6.0 1", "procset pdftext 6.0 1",
        "procset pdfasc.prc 6.0 1"}},
      {3, 0, 2, {}},
  };
  for (const Case& c : cases) {
    PDPrintController controller = Controller(doc);
    params_.psLevel = c.level;
    params_.separableEPS = c.separable;
    params_.resPolicy[6] = c.policy;
    ASSERT_EQ(Run([&] { PSEmitPDFVarsProcset(controller, nullptr); }), 0u);
    const std::string text = Text();
    EXPECT_EQ(resources(text), c.procsets) << "level " << c.level;
    if (c.policy == 2) {
      EXPECT_EQ(text, "");
      continue;
    }
    // Two encoding lists follow the start of PDFText. The first ends with 0 TE, and the bracket
    // after it opens the second.
    EXPECT_NE(text.find("PDFText begin\n["), std::string::npos);
    EXPECT_NE(text.find("0 TE\n["), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - closing.size()), closing);
  }
}

TEST_F(TrailerTest, PDFVarsPartPutsFontProcsetsAndEncodingsInGlobalVM) {
  PDDoc doc = OpenFonts();
  ASSERT_NE(doc, nullptr);
  const std::string open = "userdict /pdf_svglb currentglobal put true setglobal\n";
  const std::string close = "\nuserdict /pdf_svglb get setglobal\n";
  for (ASInt16 eps : {0, 1}) {
    PDPrintController controller = Controller(doc);
    params_.psLevel = 2;
    params_.eps = eps;
    params_.globalVMDownload = 1;
    ASSERT_EQ(Run([&] { PSEmitPDFVarsProcset(controller, nullptr); }), 0u);
    const std::string text = Text();
    const bool global = eps == 0;
    // Comparing the result of the search with the flag checks both ways at once: the text must be
    // there when global VM is used and must be missing in EPS. The two bracketing lines meet
    // because this job puts nothing between them.
    EXPECT_EQ(text.find(open + close +
                        "/currentpacking where{pop currentpacking true setpacking}if\n"
                        "%%BeginResource: procset pdfvars") != std::string::npos,
              global);
    // The switch to global VM stands after the opening bracket, so that the array's contents are
    // made there. It leaves nothing on the operand stack, so no stray element gets into the array.
    EXPECT_EQ(text.find("PDFText begin\n[" + open + "39/quotesingle") != std::string::npos, global);
    EXPECT_EQ(text.find("1 TE\nend\n" + close + "%%BeginResource: procset pdfasc.prc") !=
                  std::string::npos,
              global);
    // In EPS even the name of the saved mode must not occur, which also rules out a closing line
    // without its opening one.
    EXPECT_EQ(text.find("pdf_svglb") == std::string::npos, !global);
  }
}

TEST_F(TrailerTest, TrappingHintProceduresComeBeforeTheClosingLines) {
  PDDoc doc = OpenFonts();
  ASSERT_NE(doc, nullptr);
  PDPrintController controller = Controller(doc);
  PSSetTrappingHints(1);
  ASSERT_EQ(Run([&] { PSEmitPDFVarsProcset(controller, nullptr); }), 0u);
  const std::string text = Text();
  // resourcestatus leaves two more values under its true when the resource exists. The two pops
  // drop them, so the name is defined as a plain boolean either way.
  const size_t hints = text.find(
      "/ZORProcsetsPresent /Trapping /ProcSet resourcestatus { pop pop true } { false } ifelse "
      "def\n/ZORBeginXPHints {\n\tZORProcsetsPresent {\n");
  ASSERT_NE(hints, std::string::npos);
  EXPECT_LT(hints, text.find("PDFVars/DocInitAll"));
  EXPECT_NE(text.find("\t\t\t/Trapping /ProcSet findresource /endtransparencyimage get exec \n"
                      "\t}\t if } if } def\n/ZORXPHintsProxyImage {\n  8 dict begin\n"
                      "  /mty exch def\n"),
            std::string::npos);
  // The literal is split after the escape because a hex escape takes in as many hex digits as
  // follow, and A is one of them.
  const std::string source =
      "                 /DataSource (\xFF"
      "AzAz)\n";
  EXPECT_NE(text.find(source), std::string::npos);
  EXPECT_NE(text.find("  matrix makepattern setpattern\n} def\nPDFVars/DocInitAll"),
            std::string::npos);
}

// ---- Metadata and page boxes ----

using MetadataJobTest = TrailerTest;

// The alias gives these tests a suite of their own under the same fixture class, so the suite
// set-up runs for them again and makes a new set of PDFs.
TEST_F(MetadataJobTest, DocumentsWithoutMetadataOrWithTooMuchWriteOnlyTheNamespaceMarks) {
  for (const char* name : {"fonts.pdf", "bigxmp.pdf"}) {
    PDDoc doc = OpenFonts(name);
    ASSERT_NE(doc, nullptr);
    PDPrintController controller = Controller(doc);
    ASSERT_EQ(Run([&] {
                PSEmitDocMetadata(controller, nullptr);
                // The expected text has one pair of namespace marks, so this second call must add
                // nothing even though there was no packet to send.
                PSEmitDocMetadata(controller, nullptr);  // once per job
              }),
              0u);
    EXPECT_EQ(Text(), "\n[/NamespacePush PDFMark5\n[/NamespacePop PDFMark5\n\n") << name;
  }
}

TEST_F(MetadataJobTest, PacketGoesOutPreparedForPostScript) {
  PDDoc doc = OpenFonts("xmp.pdf");
  ASSERT_NE(doc, nullptr);
  for (ASInt16 eps : {0, 1}) {
    PDPrintController controller = Controller(doc);
    params_.eps = eps;
    ASSERT_EQ(Run([&] { PSEmitDocMetadata(controller, nullptr); }), 0u);
    const std::string text = Text();
    const std::string name = eps ? "{Metadata_In_EPS}" : "{Metadata_In_PS}";
    const std::string head = "\n[/NamespacePush PDFMark5\n[/_objdef " + name +
                             " /type /stream /OBJ PDFMark5\n[" + name + " ";
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    // The job states the packet's length in bytes ahead of the packet. The test cuts out that many
    // bytes and then requires the end marker directly after them, so a length that is off by one
    // fails.
    const size_t lengthAt = head.size();
    const size_t lengthEnd = text.find(' ', lengthAt);
    const size_t length = std::stoul(text.substr(lengthAt, lengthEnd - lengthAt));
    const std::string reader = " (% &end XMP packet& %) ReadByPDFMark5\n";
    ASSERT_EQ(text.compare(lengthEnd, reader.size(), reader), 0);
    const std::string packet = text.substr(lengthEnd + reader.size(), length);
    const std::string after = "\n\n% &end XMP packet& %\n\n";
    EXPECT_EQ(text.compare(lengthEnd + reader.size() + length, after.size(), after), 0);
    // The format inside the packet is rewritten from application/pdf to that of the job. Producer
    // and Trapped are taken out, and the description has to survive.
    const std::string format = eps ? "application/eps" : "application/postscript";
    EXPECT_NE(packet.find(format), std::string::npos) << packet;
    EXPECT_EQ(packet.find("application/pdf"), std::string::npos);
    EXPECT_EQ(packet.find("Producer"), std::string::npos);
    EXPECT_EQ(packet.find("Trapped"), std::string::npos);
    EXPECT_NE(packet.find("Fixture text"), std::string::npos);
    // A PostScript job attaches the metadata to the catalog. An EPS may be placed in another
    // document, so there the metadata goes on marked content that BDC opens; the EMC that closes
    // it is written later, at the end of the page.
    const std::string tail =
        eps ? "[/Document 1 dict begin /Metadata {Metadata_In_EPS} def currentdict end /BDC "
              "PDFMark5\n[/NamespacePop PDFMark5\n\n"
            : "[{Catalog} {Metadata_In_PS} /Metadata PDFMark5\n[/NamespacePop PDFMark5\n\n";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // The state tells later steps what was written: 2 after EPS, where marked content is still
    // open, and 1 otherwise.
    EXPECT_EQ(controller->metadataState, eps ? 2 : 1);
  }
}

TEST_F(TrailerTest, PageBoxMarkReachesTheDistilledDocument) {
  PDDoc doc = OpenFonts();
  ASSERT_NE(doc, nullptr);
  PDPrintController controller = Controller(doc);
  // The rectangle is given as left, top, right, bottom, while the mark lists left, bottom, right,
  // top. Four different values make a swapped pair visible in 10 20 600 780.
  const ASFixedRect box{ASFixedFromInt32Checked(10), ASFixedFromInt32Checked(780),
                        ASFixedFromInt32Checked(600), ASFixedFromInt32Checked(20)};
  ASSERT_EQ(Run([&] { PSEmitPageBoxMark(&box, "TrimBox", controller->stream); }), 0u);
  const std::string mark = Text();
  EXPECT_EQ(mark,
            "\n/pdfmark where {pop [ {ThisPage} 1 dict begin /TrimBox [  10 20 600 780 ] def "
            "currentdict end /PUT pdfmark } if\n");
  // Comes after the comparison of the text, so the mark itself is checked even where the tools are
  // missing.
  if (!lark_testing::HaveProgram("ps2pdf") || !lark_testing::HaveProgram("pdfinfo"))
    GTEST_SKIP() << "ps2pdf or pdfinfo missing";
  lark_testing::TempDir dir;
  const std::string ps = dir.path().string() + "/out.ps";
  const std::string pdf = dir.path().string() + "/x.pdf";
  // The unnamed stream is destroyed at the end of this statement, which writes the file out before
  // ps2pdf reads it.
  std::ofstream(ps) << "%!PS\n" << mark << "0 0 moveto 100 100 lineto stroke showpage\n";
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess({"ps2pdf", "-sPAPERSIZE=letter", ps, pdf}, "", &out), 0)
      << out;
  ASSERT_EQ(lark_testing::RunProcess({"pdfinfo", "-box", pdf}, "", &out), 0);
  EXPECT_NE(out.find("TrimBox:            10.00    20.00   600.00   780.00"), std::string::npos)
      << out;
}

// ---- The procsets under Ghostscript ----

// Every procedure of the procsets that page content calls, and the same page in native operators.
const char* kProcedurePage =
    R"PS(q 1 0 0 1 10 10 cm 2 w [3 1] 0 d 1 J 1 j 4 M true setSA 0.5 setflat 0.1 setsmoothness
/Perceptual ri
0.2 sg 10 10 m 100 10 l 100 100 50 120 10 100 c h f
[/DeviceRGB] cs 1 0 0 sc 120 10 50 50 re f
[/DeviceCMYK] cs 0 1 0 0 sc 200 10 50 50 re S
0.1 0.2 0.3 0.4 nzopmsc 260 10 20 20 re f
[/Separation /Spot /DeviceCMYK {0 0 0}] cs 0.5 sc 300 10 40 40 re f
[/Indexed /DeviceRGB 1 <FF00000000FF>] cs 1 sc 350 10 40 40 re f
[/Indexed /DeviceGray 255 {255 div}] cs 128 sc 400 10 40 40 re f
[ (Cyan) (Spot) ] knownColorants? {0.7} {0.3} ifelse sg 450 10 20 20 re f
[ (Cyan) (Black) ] knownColorants? {0.7} {0.3} ifelse sg 480 10 20 20 re f
/E1 [/DeviceGray] /ColorSpace defineRes pop /E1 /ColorSpace findRes cs 0.5 sc 500 10 40 40 re f
/E1 /ColorSpace undefineRes /Foo /Font _pdfUndefineResource
10 200 20 20 rectfill
q 40 150 100 100 rectclip 50 160 200 30 re 60 170 20 10 re eoclip n 0 sg 0 0 600 600 re f Q
q 150 150 100 100 re W n 160 160 m 300 300 l strokepath W n 0 0 600 600 re f Q
Q
/N3 12 Tf 10 300 m (AB) show (CD) [10 20] pdfxs (EF) [5 5] pdfys (GH) [5 1 5 1] pdfxys
/N3 [20 0 0 20 0 0] Tf 10 400 m (AB) pdf_strokepath (CD) [10 10] pdf_xstrokepath
q 10 450 m (AB) pdf_charpath (CD) [15 15] pdf_xcharpath W n 0 0 600 600 re f Q
[/NamespacePush PDFMark5
[/_objdef {Meta} /type /stream /OBJ PDFMark5
[{Meta} 5 (% &end XMP packet& %) ReadByPDFMark5
hello

% &end XMP packet& %

[/NamespacePop PDFMark5
0 0 612 792 0 0 612 792 0 360 false false 1 PDF begin PDFVars begin PWPASR end end
)PS";
// Follows the page above shape by shape with the results worked out. Tint 0.5 through {0 0 0} is
// CMYK 0.5 0 0 0, index 1 of the table FF0000 0000FF is blue, and grey index 128 is 128/255.
// knownColorants? fails for Cyan with Spot, giving 0.3, and holds for Cyan with Black, giving 0.7.
// The metadata marks have no counterpart because they put nothing on the page.
const char* kNativePage =
    R"PS(/bx {4 2 roll moveto 1 index 0 rlineto 0 exch rlineto neg 0 rlineto closepath} bind def
gsave [1 0 0 1 10 10] concat 2 setlinewidth [3 1] 0 setdash 1 setlinecap 1 setlinejoin
4 setmiterlimit true setstrokeadjust 0.5 setflat 0.1 setsmoothness
0.2 setgray 10 10 moveto 100 10 lineto 100 100 50 120 10 100 curveto closepath fill
1 0 0 setrgbcolor 120 10 50 50 bx fill
0 1 0 0 setcmykcolor 200 10 50 50 bx stroke
0.1 0.2 0.3 0.4 setcmykcolor 260 10 20 20 bx fill
0.5 0 0 0 setcmykcolor 300 10 40 40 bx fill
0 0 1 setrgbcolor 350 10 40 40 bx fill
128 255 div setgray 400 10 40 40 bx fill
0.3 setgray 450 10 20 20 bx fill
0.7 setgray 480 10 20 20 bx fill
0.5 setgray 500 10 40 40 bx fill
gsave newpath 10 200 20 20 bx fill grestore
gsave newpath 40 150 100 100 bx clip newpath 50 160 200 30 bx 60 170 20 10 bx eoclip newpath 0 setgray 0 0 600 600 bx fill grestore
gsave 150 150 100 100 bx clip newpath 160 160 moveto 300 300 lineto strokepath clip newpath 0 0 600 600 bx fill grestore
grestore
/Helvetica findfont 12 scalefont setfont 10 300 moveto (AB) show (CD) [10 20] xshow (EF) [5 5] yshow (GH) [5 1 5 1] xyshow
/Helvetica findfont 20 scalefont setfont 10 400 moveto (AB) false charpath currentpoint stroke moveto
currentpoint (C) false charpath 2 copy moveto exch 10 add exch moveto (D) false charpath currentpoint stroke moveto
gsave 10 450 moveto (AB) false charpath currentpoint 2 copy moveto (C) false charpath exch 15 add exch moveto (D) false charpath clip newpath 0 0 600 600 bx fill grestore
)PS";

// A file that cannot be opened reads as an empty string, so a caller for whom a missing file
// matters must check for that.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(TrailerTest, ProcsetsRunAtEveryLevelAndDrawLikeNativeOperators) {
  if (!lark_testing::HaveProgram("gs")) GTEST_SKIP() << "Ghostscript missing";
  PDDoc doc = OpenFonts();
  ASSERT_NE(doc, nullptr);
  struct Mode {
    ASInt32 level;
    ASInt16 separable;
  };
  lark_testing::TempDir dir;
  const std::string tools = LARK_SOURCE_DIR "/tools/levelcheck/";
  for (const Mode mode : {Mode{1, 0}, Mode{1, 1}, Mode{2, 0}, Mode{3, 0}, Mode{3, 1}}) {
    PDPrintController controller = Controller(doc);
    params_.psLevel = mode.level;
    params_.separableEPS = mode.separable;
    ASSERT_EQ(Run([&] { PSEmitPDFVarsProcset(controller, nullptr); }), 0u);
    // N3 is defined before the page's save, so it is there for the page and is not undone with it.
    // Both pages get this same prolog, which leaves the page body as the one source of a
    // difference.
    const std::string prolog =
        "%!PS-Adobe-3.0\n" + Text() +
        "PDFVars begin PDF begin\nPDFVars/DocInitAll get exec PDFVars/InitAll get exec\n"
        "[/N3 (Helvetica) 1 TZ\nPDFVars/TermAll get exec end end\n PDF /docinitialize get exec\n"
        "PDFVars begin PDF begin PDFVars/InitAll get exec\nuserdict /pgsave save put\n";
    // restore comes before showpage, as marks already painted are not undone by it. It also fails
    // if the page left a string or array made after the save on the operand stack, so it catches
    // procedures that do not consume their operands.
    const std::string end =
        "userdict /pgsave get restore\nshowpage\nPDFVars/TermAll get exec end end\n";
    std::string rasters[2];
    for (int native = 0; native < 2; ++native) {
      const std::string base = dir.path().string() + "/page" + std::to_string(native);
      std::ofstream(base + ".ps") << prolog << (native ? kNativePage : kProcedurePage) << end;
      // The procedure page runs inside the level's jail, which reports operators of higher
      // levels; the native page is the reference.
      const std::string jail = mode.level < 3 && !native
                                   ? tools + "jail" + std::to_string(mode.level) + ".ps "
                                   : std::string();
      // Ghostscript runs its files in the order given, so the jail is in force before the page
      // starts. The errors go to a file of their own, which keeps them apart from the output
      // checked below.
      const std::string command =
          "gs -q -dSAFER -dBATCH -dNOPAUSE -r72 -sDEVICE=ppmraw "
          "-sOutputFile=" +
          base + ".ppm " + jail + base + ".ps 2>" + base + ".err";
      std::string out;
      EXPECT_EQ(lark_testing::RunProcess({"sh", "-c", command}, "", &out), 0)
          << "level " << mode.level << ": " << out;
      EXPECT_EQ(out, "") << "level " << mode.level;
      EXPECT_EQ(ReadFile(base + ".err"), "") << "level " << mode.level;
      rasters[native] = ReadFile(base + ".ppm");
    }
    // Two missing rasters would compare as equal, so this one must hold something first.
    EXPECT_FALSE(rasters[0].empty());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary images on a mismatch.
    EXPECT_TRUE(rasters[0] == rasters[1])
        << "level " << mode.level << " separable " << mode.separable;
    // The jail sees the operators that are run; this check reads the text of the procedure page,
    // page0.
    if (mode.level == 1) {
      std::string out;
      EXPECT_EQ(lark_testing::RunProcess(
                    {"python3", tools + "levelcheck.py", "1", dir.path().string() + "/page0.ps"},
                    "", &out),
                0)
          << out;
    }
  }
}

// A composite font whose CIDFont the printer lacks falls back to Courier, and the operands TZzero
// took, the name list included, are gone from the operand stack afterwards. Under a CMap of
// two-byte codes the stand-in shows one glyph a code, so shows with one width a code run to their
// end across and down.
TEST_F(TrailerTest, TZzeroFallbackLeavesTheOperandStackAsItFoundIt) {
  if (!lark_testing::HaveProgram("gs")) GTEST_SKIP() << "Ghostscript missing";
  PDDoc doc = OpenFonts();
  ASSERT_NE(doc, nullptr);
  PDPrintController controller = Controller(doc);
  params_.psLevel = 3;
  ASSERT_EQ(Run([&] { PSEmitPDFVarsProcset(controller, nullptr); }), 0u);
  // The string (before) lies under the operands of every TZzero, so afterwards it must be the one
  // object left. The number before TZzero is the writing direction: 1 for the CMap ending in V and
  // 0 for those ending in H.
  const std::string job =
      "%!PS-Adobe-3.0\n" + Text() +
      "PDFVars begin PDF begin\nPDFVars/DocInitAll get exec PDFVars/InitAll get exec\n"
      "(before) /N7 (Lark-Missing-Identity-H) /Identity-H [ (Lark-Missing) ]\n"
      " /Adobe-Identity [ /Serif ] 0 TZzero\n"
      "/N8 (Lark-Missing2-Identity-H) /Identity-H [ (Lark-Missing2) ]\n"
      " /Adobe-Identity [ /SansSerif ] 0 TZzero\n"
      "/N9 (Lark-Missing3) /UniKS-UCS2-V [ (Lark-Missing3) ]\n"
      " /Adobe-Korea1 [ /Serif ] 1 TZzero\n"
      "/N10 (Lark-Missing4) /KSCms-UHC-H [ (Lark-Missing4) ]\n"
      " /Adobe-Korea1 [ /Serif ] 0 TZzero\n"
      "count = = /N7 findfont /FontName known = /N8 12 selectfont\n"
      "0 0 moveto <00410042AC00> [7 7 7] xshow currentpoint pop =\n"
      "/N9 12 selectfont 0 0 moveto <0041AC00> [5 5] yshow currentpoint exch pop =\n"
      // Codes of one and two bytes, as the CMap reads them: one glyph and one width each.
      "/N10 12 selectfont 0 0 moveto <B0A141B0A2> [7 7 7] xshow currentpoint pop =\n"
      // A composite font's codes drawn as a path at their widths: whole, at the font's own.
      "/N8 12 selectfont 0 0 moveto <00410042> [7 7] pdf_xcharpath currentpoint pop cvi =\n"
      "PDFVars/TermAll get exec end end\n";
  lark_testing::TempDir dir;
  std::ofstream(dir.path().string() + "/tz.ps") << job;
  std::string out;
  EXPECT_EQ(lark_testing::RunProcess({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                      "-sDEVICE=nullpage", dir.path().string() + "/tz.ps"},
                                     "", &out),
            0)
      << out;
  // In order: the count of 1 and the string under it, FontName found in N7, three codes of 7 units
  // giving 21.0, two codes down the page at 5 giving 10.0, three codes again from the five bytes
  // B0A1 41 B0A2, and 7 + 7 = 14 for the path.
  EXPECT_EQ(out, "1\nbefore\ntrue\n21.0\n10.0\n21.0\n14\n");
}

// Whole jobs of a plain page whose body the client draws with every procedure: they run clean
// inside the level's jail and keep their DSC structure.
TEST_F(TrailerTest, WholeJobsWithTheProcsetsRunCleanAtEveryLevel) {
  if (!lark_testing::HaveProgram("gs")) GTEST_SKIP() << "Ghostscript missing";
  PDDoc doc = Open("nolabels.pdf");
  ASSERT_NE(doc, nullptr);
  // The page body selects N3, which no font of this document provides, so the procedure defines it
  // first. The lambda captures nothing and can therefore serve as a plain function pointer.
  client_.drawPage = [](ASStm stream, ASInt32, PDPage, PDPrintClient*) {
    ASStmPutString(stream, "[/N3 (Helvetica) 1 TZ\n");
    ASStmPutString(stream, kProcedurePage);
  };
  struct Mode {
    ASInt32 level;
    ASInt16 eps, separable;
  };
  lark_testing::TempDir dir;
  const std::string tools = LARK_SOURCE_DIR "/tools/";
  for (const Mode mode : {Mode{1, 0, 0}, Mode{1, 1, 1}, Mode{2, 0, 0}, Mode{3, 0, 0}}) {
    // Restores the defaults on each pass, so a mode carries over nothing from the one before.
    PDPrintParamsInit(&params_);
    params_.psLevel = mode.level;
    params_.eps = mode.eps;
    params_.separableEPS = mode.separable;
    ASSERT_EQ(RunJob(doc), 0u) << "level " << mode.level;
    const std::string job = dir.path().string() + "/job.ps";
    std::ofstream(job, std::ios::binary) << out_;
    std::string out;
    const std::string jail =
        mode.level < 3 ? tools + "levelcheck/jail" + std::to_string(mode.level) + ".ps " : "";
    EXPECT_EQ(lark_testing::RunProcess(
                  {"sh", "-c",
                   "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage " + jail + job + " 2>&1"},
                  "", &out),
              0)
        << out;
    EXPECT_EQ(out, "") << "level " << mode.level << " eps " << mode.eps;
    if (mode.level < 3) {
      EXPECT_EQ(lark_testing::RunProcess({"python3", tools + "levelcheck/levelcheck.py",
                                          std::to_string(mode.level), job},
                                         "", &out),
                0)
          << out;
    }
    std::vector<std::string> check = {"python3", tools + "dsccheck.py", job};
    // The checker has to be told that the job is EPS.
    if (mode.eps) check.push_back("--eps");
    EXPECT_EQ(lark_testing::RunProcess(check, "", &out), 0) << out;
    EXPECT_NE(out_.find("%%Trailer\n"), std::string::npos);
    // Six characters are the length of the last comment with its line feed, so nothing may follow
    // it.
    EXPECT_EQ(out_.substr(out_.size() - 6), "%%EOF\n");
  }
}

// The metadata of a whole job reaches the PDF that a distiller makes of it; in EPS the marked
// content it opens closes with the first page.
TEST_F(MetadataJobTest, JobMetadataSurvivesDistilling) {
  if (!lark_testing::HaveProgram("ps2pdf") || !lark_testing::HaveProgram("pdfinfo"))
    GTEST_SKIP() << "ps2pdf or pdfinfo missing";
  PDDoc doc = OpenFonts("xmp.pdf");
  ASSERT_NE(doc, nullptr);
  client_.drawPage = [](ASStm stream, ASInt32, PDPage, PDPrintClient*) {
    ASStmPutString(stream, "0.5 sg 10 10 100 100 re f\n");
  };
  params_.eps = 1;
  ASSERT_EQ(RunJob(doc), 0u);
  // The marked content must be closed while the procsets are still active, that is before TermAll.
  // The search covers both lines at once, and a second match would mean that it was closed twice.
  const std::string close = "[/EMC PDFMark5\nPDFVars/TermAll get exec end end\n";
  const size_t emc = out_.find(close);
  ASSERT_NE(emc, std::string::npos) << out_;
  EXPECT_EQ(out_.find(close, emc + 1), std::string::npos);
  EXPECT_LT(out_.find("/BDC PDFMark5\n"), emc);

  params_.eps = 0;
  // The same document again as a plain PostScript job, where no marked content is opened and so
  // none may be closed. This is the job that goes through the distiller.
  ASSERT_EQ(RunJob(doc), 0u);
  EXPECT_EQ(out_.find("[/EMC PDFMark5"), std::string::npos);
  lark_testing::TempDir dir;
  const std::string ps = dir.path().string() + "/job.ps", pdf = dir.path().string() + "/x.pdf";
  std::ofstream(ps, std::ios::binary) << out_;
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess({"ps2pdf", ps, pdf}, "", &out), 0) << out;
  ASSERT_EQ(lark_testing::RunProcess({"pdfinfo", "-meta", pdf}, "", &out), 0);
  EXPECT_NE(out.find("Fixture text"), std::string::npos) << out;
}

TEST_F(TrailerTest, EveryProcsetOpensWithItsResourceLine) {
  // These numbers have a procset body. 101 and 102 below are the two encoding lists, which are
  // bare code and name runs without resource comments.
  for (ASInt32 number : {1, 2, 3, 4, 6, 7, 13, 14, 17, 18, 19, 20, 21}) {
    const std::string& body = PSProcsetBody(number);
    ASSERT_EQ(body.rfind("%%BeginResource: ", 0), 0u) << number;
    // 14 is the length of the closing comment with its line feed.
    EXPECT_EQ(body.substr(body.size() - 14), "%%EndResource\n") << number;
    // Nothing inside may read as a DSC comment.
    EXPECT_EQ(body.find("\n%%", 1), body.size() - 15) << number;
  }
  for (ASInt32 number : {101, 102}) {
    const std::string& list = PSProcsetBody(number);
    EXPECT_EQ(list.find("%%"), std::string::npos);
    EXPECT_NE(list.find(number == 101 ? "39/quotesingle" : "1/dotlessi/caron"), std::string::npos);
  }
  // The lists differ from the first entry: 101 starts at code 39, while 102 first fills codes 1
  // and 2 with dotlessi and caron.
  EXPECT_EQ(PSProcsetBody(101).rfind("39/quotesingle 96/grave 128/Adieresis", 0), 0u);
  EXPECT_EQ(PSProcsetBody(102).rfind("1/dotlessi/caron 39/quotesingle 96/grave", 0), 0u)
      << PSProcsetBody(102);
  // A number that has no procset gives an empty text instead of raising an error.
  EXPECT_EQ(PSProcsetBody(5), "");
}

}  // namespace
