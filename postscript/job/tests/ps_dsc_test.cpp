// The DSC header, the prolog and setup, the page setup, the page comment and resource
// undefinition, each over fixture documents; and whole jobs of every fixture through the DSC
// checker, with a table of broken copies it must refuse and a page picked out by psselect.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "imaging/ip_machine.h"
#include "postscript/job/ps_doc_header.h"
#include "postscript/job/ps_page_setup.h"
#include "postscript/job/ps_print_port_ref.h"
#include "postscript/job/ps_prolog.h"
#include "postscript/job/ps_res_tree.h"
#include "postscript/job/tests/ps_dsc_env.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_idcache.h"
#include "postscript/port/ps_page_comment.h"
#include "postscript/port/ps_port_controller.h"
#include "postscript/port/ps_port_interfaces.h"
#include "postscript/port/ps_print_port.h"
#include "support/streams/as_stm_formatter.h"

namespace dsc_testing {
namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each helper opens its fixture and makes a new controller, so its page ordinals start at 1. It
// returns the text by value, which keeps the result valid when the next helper call clears text_.
// Parameters are read during the call and so have to be set before it.
class DscWriterTest : public DscTest {
 protected:
  std::string Header(const char* fixture) {
    PDPrintController c = Controller(Open(fixture));
    // The single range covers page index 0 alone, which is why the headers below report one page.
    PSPageRange all{0, 0, -3};
    ASTimeRec date{};
    EXPECT_EQ(RaisedBy([&] { PSEmitDocHeader(c, &all, 1, 0, &date); }), 0u);
    return Text();
  }
  std::string PageSetup(const char* fixture, ASInt32 index) {
    PDDoc doc = Open(fixture);
    PDPrintController c = Controller(doc);
    EXPECT_EQ(RaisedBy([&] {
                PDPageRef page(doc, index);
                PSWritePageSetupDSC(c, page.Get(), index, nullptr);
              }),
              0u);
    return Text();
  }
  std::string SetupSection() {
    PDPrintController c = Controller(Open("nolabels.pdf"));
    EXPECT_EQ(RaisedBy([&] { PSEmitPrologAndSetup(c, nullptr); }), 0u);
    return Text();
  }
};

TEST_F(DscWriterTest, HeaderLines) {
  params_.psLevel = 3;
  std::string text = Header("offset.pdf");
  // rfind from position 0 can match only at the very start, so a result of 0 means that the text
  // begins with this line. The tests below use the same idiom.
  EXPECT_EQ(text.rfind("%!PS-Adobe-3.0\n", 0), 0u);
  // The media box of this fixture runs from (-10, -20) to (600, 770). The header moves it to the
  // origin: 600 + 10 = 610 wide and 770 + 20 = 790 high. The parentheses of the author's text must
  // come out escaped, since it stands inside a PostScript string.
  for (const char* line :
       {"%%Creator: Qorl 7.0\n", "%%LanguageLevel: 3\n", "\n%QRV_ContainsXMP: MainFirst\n",
        "%%BoundingBox: 0 0 610 790\n", "%%HiResBoundingBox: 0.0 0.0 610.0 790.0\n", "%%Pages: 1\n",
        "%%For: (Fixture \\(author\\))\n", "%%DocumentData: Binary\n",
        "%%EndComments\n%%BeginDefaults\n%%EndDefaults\n"})
    EXPECT_TRUE(Has(text, line)) << line << text;
  // The title in the file has 300 letters and is cut to 254.
  EXPECT_TRUE(Has(text, "%%Title: (" + std::string(254, 'T') + ")\n"));
  // 127 escaped parentheses fill the 254 bytes.
  std::string escaped;
  for (int i = 0; i < 127; ++i) escaped += "\\(";
  EXPECT_TRUE(Has(Header("parens.pdf"), "%%Title: (" + escaped + ")\n"));
  params_.psLevel = 1;
  // At level 1 the language level comment is left out altogether.
  EXPECT_FALSE(Has(Header("offset.pdf"), "%%LanguageLevel"));
  // The page is 612 by 792 with a rotation of 90, so the box shows width and height exchanged.
  EXPECT_TRUE(Has(Header("rotated.pdf"), "%%BoundingBox: 0 0 792 612\n"));
  // Without a Title the file path stands in.
  EXPECT_TRUE(Has(Header("nolabels.pdf"), "%%Title: (" + fixtures_->path().string()));

  // An EPS file gets its own first line, a page count of 0 and no defaults section, although the
  // range passed is the same as before.
  params_.eps = 1;
  text = Header("offset.pdf");
  EXPECT_EQ(text.rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0), 0u);
  EXPECT_TRUE(Has(text, "%%Pages: 0\n"));
  EXPECT_FALSE(Has(text, "%%BeginDefaults"));
  // An EPS box keeps its place.
  EXPECT_TRUE(Has(text, "%%BoundingBox: -10 -20 600 770\n"));
}

TEST_F(DscWriterTest, CustomColoursAndProcsetResources) {
  PDPrintController c = Controller(Open("nolabels.pdf"));
  PSCustomColor orange{4, {0.0f, 0.5f, 1.0f, 0.0f}};
  c->customColors = ASHashTableNew(13, sizeof(ASAtom), sizeof(PSCustomColor), nullptr, nullptr);
  const ASAtom name = ASAtomFromString("Orange");
  ASHashTableAdd(c->customColors, &name, &orange);
  // The table and the count of CMYK colours are separate fields, so filling the table by hand
  // means setting the count as well.
  c->cmykCustomCount = 1;
  ASSERT_EQ(RaisedBy([&] { PSEmitCustomColors(c); }), 0u);
  EXPECT_EQ(Text(),
            "%%DocumentCustomColors:\n%%+ (Orange)\n%%CMYKCustomColor:\n"
            "%%+ 0.0 0.5 1.0 0.0 (Orange)\n");

  struct Case {
    ASInt16 policy;
    const char* want;
    const char* absent;
  };
  // Slot 6 of the policies decides how procsets are announced: with 2 the header lists them as
  // needed from elsewhere, with 0 as supplied by the job. The absent text makes sure that one
  // excludes the other.
  const Case cases[] = {
      {2, "%%DocumentNeededResources:\n%%+ procset (Morva Larkwell - PDF operators) 1.2 0\n",
       "%%DocumentSuppliedResources"},
      // Supplied: the procsets the setup writes, as their resource comments name them.
      {0, "%%DocumentSuppliedResources:\n%%+ procset l2check 6.0 1\n%%+ procset pdfvars 6.0 1\n",
       "%%DocumentNeededResources"},
  };
  for (const Case& k : cases) {
    params_.resPolicy[6] = k.policy;
    // This call destroys the controller that c refers to, so c must not be used from here on.
    PDPrintController h = Controller(Open("nolabels.pdf"));
    h->procsetNeeded[0] = 1;
    PSPageRange all{0, 0, -3};
    ASSERT_EQ(RaisedBy([&] { PSEmitDocHeader(h, &all, 1, 0, nullptr); }), 0u);
    EXPECT_TRUE(Has(Text(), k.want)) << k.policy;
    EXPECT_FALSE(Has(Text(), k.absent)) << k.policy;
  }
}

TEST_F(DscWriterTest, PrintSettingsAndSetupSections) {
  // The two spaces after irt surround an empty profile name; a name goes between them, as the
  // 255-letter one does below.
  const std::string line =
      "%QRVPrintSettings: L2 W0 vm op crd os scsa T h ef BG UCR sf ef r B fa pr seps ttf hb EF "
      "t2 irt  0\n\r\n";
  std::string text = SetupSection();
  EXPECT_TRUE(Has(text, "%%BeginProlog\n%%EndProlog\n%%BeginSetup\n" + line)) << text;
  EXPECT_TRUE(Has(text, "%%BeginResource: procset pdfvars 6.0 1\n"));
  // The initialisation call stands after the end of the setup section, in the main output. That is
  // the part which stays behind when the section is sent to a second stream.
  EXPECT_TRUE(Has(text, "\n%%EndSetup\n PDF /docinitialize get exec\n"));

  // A profile name of the full 255 bytes goes out whole.
  memset(params_.profileName, 'p', 255);
  // The terminator goes at index 255, after the 255 letters. The name is emptied again below
  // because the later sections are compared with the line that has no name.
  params_.profileName[255] = 0;
  EXPECT_TRUE(Has(PSPrintSettingsComment(params_, 0), " irt " + std::string(255, 'p') + " 0\n\r"));
  params_.profileName[0] = 0;

  params_.resPolicy[6] = 2;
  // With policy 2 the procsets are only announced as needed, so the setup has no resource sections
  // to write.
  EXPECT_FALSE(Has(SetupSection(), "%%BeginResource"));
  params_.emitDSC = 0;
  text = SetupSection();
  EXPECT_TRUE(Has(text, line));
  // Turning the DSC comments off removes the lines with two percent signs, while the print
  // settings, which start with one, stay.
  EXPECT_FALSE(Has(text, "%%"));

  // With a second output the section goes there and the main output keeps the initialisation.
  params_.emitDSC = 1;
  PDPrintController c = Controller(Open("nolabels.pdf"));
  std::string second;
  ASStm secondStream = lark_testing::OpenStringSink(&second);
  c->stream2 = secondStream;
  ASSERT_EQ(RaisedBy([&] { PSEmitPrologAndSetup(c, nullptr); }), 0u);
  EXPECT_EQ(Text(), " PDF /docinitialize get exec\n");
  EXPECT_EQ(second.rfind("%%BeginProlog\n", 0), 0u);
  // The length test comes first because size() - 11 is unsigned and would wrap round on a shorter
  // string. The end comment with its line feed is 11 bytes long.
  EXPECT_TRUE(second.size() > 11 && second.substr(second.size() - 11) == "%%EndSetup\n");
  EXPECT_EQ(c->stream, stream_);
  // The controller gets its usual stream back before the second one is closed, so it is not left
  // holding a closed stream.
  c->stream2 = stream_;
  ASStmClose(secondStream);
}

TEST_F(DscWriterTest, ProcsetStore) {
  // At both ends of 1 to 21 the id is the number plus 32: 1 gives 33 and 21 gives 53. Numbers 101
  // and 102 follow directly at 54 and 55, and 22, which falls between the two groups, gives -1.
  // The store ends at entry 59.
  EXPECT_EQ(PSProcsetResourceId(1), 33);
  EXPECT_EQ(PSProcsetResourceId(21), 53);
  EXPECT_EQ(PSProcsetResourceId(101), 54);
  EXPECT_EQ(PSProcsetResourceId(102), 55);
  EXPECT_EQ(PSProcsetResourceId(22), -1);
  EXPECT_STREQ(PSProcsetStoreEntry(59)->name, "CJKNOTE_KOREAN");
  EXPECT_EQ(PSProcsetStoreEntry(60), nullptr);
  PDPrintController c = Controller(Open("nolabels.pdf"));
  PSWriteProcset(&client_, 21, c->stream);
  // Number 99 has no procset and must write nothing, so the text below has to hold the procset of
  // the first call alone.
  PSWriteProcset(&client_, 99, c->stream);
  const std::string sep = Text();
  EXPECT_EQ(sep.rfind("%%BeginResource: procset pdfsep 6.0.0\n", 0), 0u) << sep;
  EXPECT_EQ(sep.substr(sep.size() - 14), "%%EndResource\n");
  // The search starts at position 1 to pass over the first resource comment; another hit would
  // mean that a second procset was written.
  EXPECT_EQ(sep.find("%%BeginResource", 1), std::string::npos);
  // The client's own procset writer replaces the store.
  client_.writeProcset = [](ASStm stm, ASInt32 number, PDPrintClient*) {
    ASStmPrintf(stm, "%% own %d\n", number);
  };
  PSWriteProcset(&client_, 6, c->stream);
  EXPECT_TRUE(Has(Text(), "% own 6\n"));
}

TEST_F(DscWriterTest, PageCommentLabels) {
  struct Case {
    const char* fixture;
    ASInt32 page;
    const char* want;
  };
  // Label ranges in the file start at pages 0, 3 and 4: roman numerals make index 2 "iii", the
  // prefix A- with decimals makes index 3 "A-1", and the empty entry makes index 4 an empty label.
  // Index 5 falls under that empty entry too, but its separation colorant Sep:Cyan gives the name
  // Cyan. Without labels the page number is used. "A-1" and the empty label are written in
  // parentheses, the others bare.
  const Case cases[] = {
      {"labels.pdf", 2, "%%Page: iii 1\n"}, {"labels.pdf", 3, "%%Page: (A-1) 1\n"},
      {"labels.pdf", 4, "%%Page: () 1\n"},  {"labels.pdf", 5, "%%Page: Cyan 1\n"},
      {"nolabels.pdf", 0, "%%Page: 1 1\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PageSetup(c.fixture, c.page).rfind(c.want, 0), 0u) << c.want;
  const std::string text = PageSetup("labels.pdf", 3);
  // The crop box repeats the TrimBox as it stands in the page's own coordinates, whereas the
  // bounding box on the next line is that of the turned page. A page without a TrimBox, index 2
  // below, reports its full 612 by 792.
  EXPECT_TRUE(Has(text, "%%PageCropBox: 10.0 20.0 300.0 400.0\n")) << text;
  EXPECT_TRUE(Has(text, "%%PageBoundingBox: 0 0 792 612\n"));
  EXPECT_TRUE(Has(text, "gsave\r\n%%BeginPageSetup\n"));
  EXPECT_TRUE(Has(text, "% box TrimBox\n"));
  EXPECT_TRUE(Has(PageSetup("labels.pdf", 2), "%%PageCropBox: 0.0 0.0 612.0 792.0\n"));

  // Ordinals count the page comments of the job.
  PDPrintController c = Controller(Open("nolabels.pdf"));
  WritePageComment(c, "a", 0);
  WritePageComment(c, "b c", 1);
  EXPECT_EQ(Text(), "%%Page: a 1\n%%Page: (b c) 2\n");
}

TEST_F(DscWriterTest, DocumentTextInPageCommentsStaysInItsComment) {
  // A line feed in the colorant or the plate colour would start a line of PostScript.
  std::string text = PageSetup("plates.pdf", 0);
  // The fixture's string escape becomes a real line feed when the PDF is read. It must come back
  // as the two characters backslash and n, which keep the label on one line.
  EXPECT_EQ(text.rfind("%%Page: (a\\nshowpage) 1\n", 0), 0u) << text;
  EXPECT_TRUE(Has(text, "%%PlateColor: (Black\\nshowpage)\n")) << text;
  EXPECT_FALSE(Has(text, "\nshowpage"));
  // Here the plate colour is a name object where the other page has a string, and as a single
  // plain word it goes out without parentheses.
  EXPECT_TRUE(Has(PageSetup("plates.pdf", 1), "gsave\r\n%%PlateColor: Cyan\n%%BeginPageSetup\n"));
}

TEST_F(DscWriterTest, PageSetupPlacementEpsClipAndMatrix) {
  // With a hook that returns 0 the setup stops at the pgsave line, and the controller counts no
  // save level for the page.
  client_.pagePlacement = [](ASStm, ASInt32, PDPrintClient*) -> ASInt32 { return 0; };
  std::string text = PageSetup("labels.pdf", 3);
  // The expected last line is 26 bytes long with its line feed, so this checks that nothing
  // follows it.
  EXPECT_EQ(text.substr(text.size() - 26), "userdict /pgsave save put\n");
  EXPECT_EQ(controller_->saveLevel, 0);
  client_.pagePlacement = nullptr;

  params_.emitPageMatrix = 1;
  text = PageSetup("labels.pdf", 3);
  // The matrix maps (x, y) to (y, 612 - x). The corner (612, 0) goes to (0, 0) and (0, 792) goes
  // to (792, 612), so the upright page of 612 by 792 fills a sheet of 792 by 612.
  EXPECT_TRUE(Has(text, "userdict /pgsave save put\n[ 0 -1 1 0 0 612 ] concat\n")) << text;
  EXPECT_EQ(controller_->saveLevel, 1);
  // Index 2 has no rotation and its box starts at the origin, so there is no matrix to write.
  EXPECT_FALSE(Has(PageSetup("labels.pdf", 2), "concat"));
  // A placement hook turns the page itself: the matrix is not written a second time.
  client_.pagePlacement = [](ASStm stm, ASInt32, PDPrintClient*) -> ASInt32 {
    ASStmPutString(stm, "placed\n");
    return 1;
  };
  text = PageSetup("labels.pdf", 3);
  EXPECT_TRUE(Has(text, "placed\n")) << text;
  EXPECT_FALSE(Has(text, "concat")) << text;
  // The hook and the matrix flag are put back so that the EPS case below is not affected by them.
  client_.pagePlacement = nullptr;
  params_.emitPageMatrix = 0;

  // The bounding box clips in the EPS file's own space, before the placement turns the page.
  params_.eps = 1;
  params_.epsClip = 1;
  client_.pagePlacement = [](ASStm stm, ASInt32, PDPrintClient*) -> ASInt32 {
    ASStmPutString(stm, "placed\n");
    return 1;
  };
  PDDoc doc = Open("nolabels.pdf");
  PDPrintController c = Controller(doc);
  // The sides are given as left, top, right, bottom in fixed point. The writer is called on its
  // own here, so the box it clips to is set by hand.
  c->bbox = ASFixedRect{0, 792 * fixedOne, 612 * fixedOne, 0};
  ASSERT_EQ(RaisedBy([&] {
              PDPageRef page(doc, 0);
              PSWritePageSetupDSC(c, page.Get(), 0, nullptr);
            }),
            0u);
  client_.pagePlacement = nullptr;
  // The clip is written as x, y, width and height, and it has to come before the hook's text:
  // after a placement the same numbers would describe an area in the turned space.
  EXPECT_TRUE(Has(Text(), "0.0 0.0 612.0 792.0 rectclip\nplaced\n")) << Text();
  EXPECT_FALSE(Has(Text(), "%%Page"));
  EXPECT_FALSE(Has(Text(), "pgsave"));
}

// Each page's save level, and the colour-space names defined inside it, end with its trailer:
// a name found later must still be defined, and the scopes must not pile up over a long job.
TEST_F(DscWriterTest, PageTrailerEndsTheSaveLevelAndIdCacheScopeOfItsSetup) {
  PDDoc doc = Open("labels.pdf");
  PDPrintController c = Controller(doc);
  // The one scope present at the start belongs to the job, and the trailers must never remove it.
  // Each page setup adds a second one.
  ASSERT_EQ(c->idCache->Depth(), 1);
  CTesselContainerRef space;
  for (ASInt32 index = 0; index < 3; ++index) {
    ASSERT_EQ(RaisedBy([&] {
                PDPageRef page(doc, index);
                PSWritePageSetupDSC(c, page.Get(), index, nullptr);
              }),
              0u);
    EXPECT_EQ(c->saveLevel, 1);
    EXPECT_EQ(c->idCache->Depth(), 2);
    // The same key is added on each pass, so on the second and third page a result of 0 proves
    // that the previous trailer dropped the name with its scope.
    EXPECT_EQ(c->idCache->Find(space, 0), 0) << "named on an earlier page";
    c->idCache->Add(space, 0);
    ASSERT_EQ(RaisedBy([&] { PSEmitPageTrailer(c, index, nullptr); }), 0u);
    EXPECT_EQ(c->saveLevel, 0);
    EXPECT_EQ(c->idCache->Depth(), 1);
  }
  // A page placed by the host pushes no scope, and its trailer leaves the job's own.
  client_.pagePlacement = [](ASStm, ASInt32, PDPrintClient*) -> ASInt32 { return 0; };
  ASSERT_EQ(RaisedBy([&] {
              PDPageRef page(doc, 0);
              PSWritePageSetupDSC(c, page.Get(), 0, nullptr);
              PSEmitPageTrailer(c, 0, nullptr);
            }),
            0u);
  client_.pagePlacement = nullptr;
  EXPECT_EQ(c->idCache->Depth(), 1);
}

TEST_F(DscWriterTest, UndefineResourceByCategory) {
  PDDoc doc = Open("tree.pdf");
  PDPrintController c = Controller(doc);
  // Both resources wrap object 12, and the second argument alone decides the outcome: 13 writes
  // the undefine line and returns 1, 11 writes nothing and returns 0. The name N12 in the output
  // comes from the object number.
  CPDRes function(Obj(doc, 12), 13, 0, 0);
  CPDRes page(Obj(doc, 12), 11, 0, 0);
  EXPECT_EQ(UndefineResource(&function, c), 1);
  EXPECT_EQ(UndefineResource(&page, c), 0);
  EXPECT_EQ(Text(), "/N12 /Function undefineRes\n");
}

TEST_F(DscWriterTest, PageSetupLeavesAFreshDrawingRecordForTheBody) {
  PDDoc doc = Open("labels.pdf");
  PDPrintController c = Controller(doc);
  ASSERT_EQ(RaisedBy([&] {
              PDPageRef page(doc, 2);
              // The drawing record and its machine stay on the controller after the setup returns,
              // ready for the page body. Whoever calls the setup has to end them with
              // PSReleasePageDrawRec, done here while the page is still held; it sets both
              // pointers back to null.
              PSEmitPageSetup(c, nullptr, 2, page.Get());
              ASSERT_NE(c->drawRec, nullptr);
              ASSERT_NE(c->machine, nullptr);
              EXPECT_EQ(static_cast<IPMachine*>(c->machine)->printMode, 1);
              PSReleasePageDrawRec(c);
            }),
            0u);
  EXPECT_EQ(c->drawRec, nullptr);
  EXPECT_EQ(c->machine, nullptr);
  EXPECT_TRUE(Has(Text(), "%%EndPageSetup\n"));
}

TEST_F(DscWriterTest, HostPlatesGetTheirOwnPageCommentsAndSetup) {
  PDDoc doc = Open("labels.pdf");
  PDPrintController c = Controller(doc);
  std::string cyan, spot, off;
  ASStm streams[3] = {lark_testing::OpenStringSink(&cyan), lark_testing::OpenStringSink(&spot),
                      lark_testing::OpenStringSink(&off)};
  // Two of the four entries are printed. Black is left out by its third field even though it has a
  // stream, and Yellow is left out because its stream is null.
  PSPlateEntry entries[4] = {{ASAtomFromString("Cyan"), 0, 0, streams[0]},
                             {ASAtomFromString("Spot Blue"), -1, 0, streams[1]},
                             {ASAtomFromString("Black"), 3, 1, streams[2]},
                             {ASAtomFromString("Yellow"), 2, 0, nullptr}};
  const PSPlateList plates{4, entries};
  ASSERT_EQ(RaisedBy([&] {
              PSWritePageComments(c, &plates, "iii", 0);
              PSWritePageComments(c, &plates, "A-1", 1);
              PSWritePlateSetup(&plates, c->stream, doc, 2);
            }),
            0u);
  // Closing the streams makes sure that their last bytes have reached the strings before these are
  // compared.
  for (ASStm stm : streams) ASStmClose(stm);
  // Two printed plates: the ordinal grows by two a page; the main output gets no comment.
  EXPECT_EQ(Text(), "");
  EXPECT_EQ(off, "");
  // The list in brackets names the printed plates only, without Black and Yellow. A name with a
  // space cannot be written after a slash in PostScript, so Spot Blue goes out as a string that
  // cvn turns into a name.
  const std::string select =
      "LARK6_SEP_DICT begin\n /Cyan [ /Cyan (Spot Blue) cvn cvlit  ] SetPlate\nend\n";
  EXPECT_EQ(cyan,
            "%%Page: iii 1\n%%Page: (A-1) 3\n%%PlateColor: Cyan\n"
            "PDF begin [/Label (iii) /PlateColor (Cyan) /PAGELABEL PDFMark5 end\n" +
                select);
  EXPECT_EQ(spot.rfind("%%Page: iii 2\n%%Page: (A-1) 4\n%%PlateColor: Spot Blue\n", 0), 0u)
      << spot;
  // The plate to select stands in front of the list: the list is the same in both outputs, and
  // only this first name differs.
  EXPECT_TRUE(Has(spot, " (Spot Blue) cvn cvlit [ /Cyan (Spot Blue) cvn cvlit  ] SetPlate\n")) << spot;
  // Two pages with two printed plates each make four page comments, so the counter on the client
  // ends at 4.
  EXPECT_EQ(client_.pageOrdinal, 4);
}

TEST_F(DscWriterTest, PlatesOfTheJobsPortNameTheKnownColorants) {
  PDDoc doc = Open("labels.pdf");
  PDPrintController c = Controller(doc);
  // The controller procedures and the port interfaces have to be in place before the port is made.
  // They are taken down in the opposite order, with the port released before the interfaces are
  // unregistered.
  PSJobInstallControllerProcs();
  ASSERT_EQ(PSPortInterfacesRegister(), 1);
  c->port = PSNewPrintPortRef(nullptr, &client_, c);
  ASSERT_FALSE(c->port.port.Empty());
  std::string spot;
  ASStm plateStream = lark_testing::OpenStringSink(&spot);
  PSPlateEntry entries[1] = {{ASAtomFromString("Orange"), -1, 0, plateStream}};
  PSPlateList plates{1, entries};
  // The port only borrows the plate list, which lives on this function's stack. The pointer is
  // therefore cleared again before the port is released.
  PSPortOfContainer(c->port.port.Get())->plates = &plates;
  c->customColors = ASHashTableNew(13, sizeof(ASAtom), sizeof(PSCustomColor), nullptr, nullptr);
  for (const char* name : {"Orange", "Lime"}) {
    const PSCustomColor color{4, {0.0f, 0.5f, 1.0f, 0.0f}};
    const ASAtom key = ASAtomFromString(name);
    ASHashTableAdd(c->customColors, &key, &color);
    // Both colours are counted as CMYK, but only Orange is also a plate. That difference separates
    // the list of names from the list of values below.
    ++c->cmykCustomCount;
  }
  ASSERT_EQ(RaisedBy([&] {
              PSEmitCustomColors(c);
              WritePageComment(c, "iii", 0);
            }),
            0u);
  PSPortOfContainer(c->port.port.Get())->plates = nullptr;
  c->port.port.Release();
  PSPortInterfacesUnregister();
  ASStmClose(plateStream);
  const std::string text = Text();
  // Only the plates' colorant is listed; the colours of both still follow.
  EXPECT_TRUE(Has(text, "%%DocumentCustomColors:\n%%+ (Orange)\n%%CMYKCustomColor:\n")) << text;
  EXPECT_TRUE(Has(text, "(Lime)\n"));
  EXPECT_FALSE(Has(text, "%%+ (Lime)\n%%CMYK"));
  // With plates on the port the page comment goes to the plate's stream alone, and the main output
  // must stay without one.
  EXPECT_EQ(spot, "%%Page: iii 1\n");
  EXPECT_FALSE(Has(text, "%%Page:"));
}

// ---- Whole jobs through the checker ----

class DscJobTest : public DscTest {
 protected:
  void SetUp() override {
    DscTest::SetUp();
    // A skip in the base class returns only from the base SetUp, so it has to be asked for here
    // before going on with a client that was never set up.
    if (IsSkipped()) return;
    // The body is a single comment with the zero-based page index, which lets the tests see
    // exactly which pages a job or a tool kept.
    client_.drawPage = [](ASStm stm, ASInt32 index, PDPage, PDPrintClient*) {
      ASStmPrintf(stm, "%% body of page %d\n", index);
    };
  }
  std::string Save(const std::string& name, const std::string& text) {
    const std::string path = fixtures_->path().string() + "/" + name;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is handed on. Saving under the same name again replaces the file.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  int Check(const std::string& text, bool eps = false) {
    std::string out;
    std::vector<std::string> argv = {"python3", LARK_SOURCE_DIR "/tools/dsccheck.py",
                                     Save("check.ps", text)};
    if (eps) argv.push_back("--eps");
    // The result is the checker's exit status: the tests expect 0 for a job it accepts and 1 for
    // one it refuses. Its printed messages are dropped.
    return lark_testing::RunProcess(argv, "", &out);
  }
  std::string Job(const char* fixture) {
    EXPECT_EQ(RunJob(Open(fixture)), 0u) << fixture;
    return out_;
  }
};

TEST_F(DscJobTest, JobsOfEveryFixturePassTheChecker) {
  struct Case {
    const char* what;
    const char* fixture;
    ASInt32 level;
    bool eps, reverse;
    std::vector<PSPageRange> ranges;
  };
  const Case cases[] = {
      {"level 1", "tree.pdf", 1, false, false, {}},
      {"level 2", "labels.pdf", 2, false, false, {}},
      {"level 3", "tree.pdf", 3, false, false, {}},
      {"EPS", "offset.pdf", 2, true, false, {}},
      {"reverse", "labels.pdf", 3, false, true, {}},
      {"ranges", "labels.pdf", 2, false, false, {{1, 2, -3}, {4, 5, -3}}},
      {"odd pages", "labels.pdf", 3, false, false, {{0, 5, -4}}},
      {"rotated", "rotated.pdf", 3, false, false, {}},
  };
  for (const Case& c : cases) {
    // The parameters start afresh for each case, so the level, EPS flag or ranges of the previous
    // one do not carry over. The policy in slot 7 has to be set after this call, which puts it
    // back to zero.
    PDPrintParamsInit(&params_);
    params_.psLevel = c.level;
    params_.eps = c.eps ? 1 : 0;
    params_.reverse = c.reverse ? 1 : 0;
    params_.resPolicy[7] = 3;
    params_.ranges = c.ranges.empty() ? nullptr : const_cast<PSPageRange*>(c.ranges.data());
    params_.numRanges = static_cast<ASInt32>(c.ranges.size());
    // RunJob does not touch the counter, so it is reset here and each job numbers its pages from
    // 1.
    client_.pageOrdinal = 0;
    const std::string job = Job(c.fixture);
    EXPECT_EQ(Check(job, c.eps), 0) << c.what << "\n" << job;
  }
}

TEST_F(DscJobTest, BrokenCopiesFail) {
  params_.resPolicy[7] = 3;
  std::string job = Job("labels.pdf");
  // The untouched job must pass first; only then can a refusal further down be put down to the one
  // edit made in that copy.
  ASSERT_EQ(Check(job), 0) << job;
  const std::string body = "% body of page 1\n";
  ASSERT_TRUE(Has(job, body));
  // Only the first occurrence is changed, so for a line that repeats on each page just one page is
  // damaged. If the text is not found, that is reported and the copy stays whole.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string copy = job;
    const size_t at = copy.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) copy.replace(at, from.size(), to);
    return copy;
  };
  // The five bytes are ABCD and the line feed after it. The same data announced as 7 bytes is one
  // of the broken copies below.
  const std::string data = "%%BeginData: 5 ASCII Bytes\nABCD\n%%EndData\n";
  ASSERT_EQ(Check(replaced(body, body + data)), 0);
  // Standard fonts count as resident; any other included font must be listed.
  ASSERT_EQ(Check(replaced(body, body + "%%IncludeResource: font Helvetica\n")), 0);
  struct Case {
    const char* what;
    std::string copy;
  };
  // Each copy has one defect. The fixture has six pages, so a count of 7 disagrees with them;
  // calling the second page 3 repeats the ordinal of the next one; and removing the closing
  // process colours line leaves the header's (atend) without an answer.
  const Case cases[] = {
      {"no page trailer", replaced("%%PageTrailer\n", "")},
      {"page count off by one", replaced("%%Pages: 6\n", "%%Pages: 7\n")},
      {"unbalanced resource", replaced(body, body + "%%BeginResource: procset broken 1 0\n")},
      {"unanswered atend", replaced("%%DocumentProcessColors: Black\n", "")},
      {"text after the end", job + "showpage\n"},
      {"wrong data count", replaced(body, body + "%%BeginData: 7 ASCII Bytes\nABCD\n%%EndData\n")},
      {"unlisted font", replaced(body, body + "%%IncludeResource: font Fixture-Roman\n")},
      {"ordinals out of step", replaced("%%Page: ii 2\n", "%%Page: ii 3\n")},
      {"header comment after a one-percent comment",
       replaced("%%DocumentProcessColors: (atend)\n",
                "%QRV_ContainsXMP: MainFirst\n%%DocumentProcessColors: (atend)\n")},
  };
  for (const Case& c : cases) EXPECT_EQ(Check(c.copy), 1) << c.what;
}

TEST_F(DscJobTest, PsselectPicksOnePageThatStillPasses) {
  std::string out;
  // The shell's command -v exits with a nonzero status when the tool is not found, and then the
  // test is skipped and not failed.
  if (lark_testing::RunProcess({"sh", "-c", "command -v psselect"}, "", &out) != 0)
    GTEST_SKIP() << "psselect (psutils) not installed";
  params_.resPolicy[7] = 3;
  const std::string job = Job("labels.pdf");
  const std::string in = Save("whole.ps", job);
  const std::string picked = fixtures_->path().string() + "/picked.ps";
  // psselect counts pages from 1, so -p3 picks the page whose body comment carries index 2.
  ASSERT_EQ(lark_testing::RunProcess({"psselect", "-q", "-p3", in, picked}, "", &out), 0);
  std::ifstream file(picked, std::ios::binary);
  // The extra parentheses around the first iterator keep the compiler from reading this line as
  // the declaration of a function.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Check(text), 0) << text;
  EXPECT_TRUE(Has(text, "% body of page 2\n"));
  for (int other : {0, 1, 3, 4, 5})
    EXPECT_FALSE(Has(text, "% body of page " + std::to_string(other) + "\n")) << other;
}

}  // namespace
}  // namespace dsc_testing
