// Tiling patterns and forms written as dictionaries with a PaintProc: their headers, the inline
// and reusable-stream forms, the cell or form content inside, and the print state around them.
#include "postscript/port/ps_paintproc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "cos/cos_streams.h"
#include "imaging/ie_res_cache.h"
#include "imaging/resources/ie_pattern.h"
#include "port_env.h"
#include "postscript/job/ps_res_tree.h"
#include "postscript/port/ps_page_draw.h"
#include "postscript/port/ps_resource_defs.h"
#include "support/streams/as_stm_adaptor.h"
#include "test_support.h"

namespace {

const float kIdentity[6] = {1, 0, 0, 1, 0, 0};

// Every test makes its port with Make, runs a writer inside Written, which checks the print state
// around it, and then compares the text that Take returns. The writers need a running content
// machine and may fill the thread's resource cache, so set-up starts the one and tear-down ends
// both.
class PaintProcTest : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    // RaisedBy turns a raised error into its code, 0 for none. A fatal failure here keeps the test
    // body from running, but TearDown still runs, so it has to cope with a port that was never
    // made.
    ASSERT_EQ(RaisedBy([] { IPMachineThreadStart(); }), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(RaisedBy([] { IPMachineThreadEnd(); }), 0u);
    // PrototypesGoThroughTheImagingSlot points the port at a resource tree on its own stack, which
    // is gone by now; the pointer is dropped before the base class tears the port down.
    if (port_) port_->resTree = nullptr;
    RaisedBy([] { IEResCacheTerminate(); });
    PortTest::TearDown();
  }
  // Sets the form and the pattern switch together and independently of the level, so that a test
  // can ask for reusable streams on a level 2 port, which has to do without them.
  PDPSPrintPortImpl* Make(int32_t level, bool reusable) {
    params_.formsAsReusableStreams = params_.patternsAsReusableStreams = reusable ? 1 : 0;
    return MakePort(level);
  }
  static CTesselContainerRef Held(TesselContainer made) {
    CTesselContainerRef held;
    held.InitWithTable(made, true, GetGrafonPaintProcs());
    return held;
  }
  // A pattern server whose cell fills the rectangle 1 2 3 4.
  static CTesselContainerRef Tiling(intptr_t flags) {
    const CTesselContainerRef cell = IENewDisplayListPort();
    PSPortNewPath(cell);
    PSPortRect(cell, 1, 2, 3, 4);
    // The steps equal the box's width and height, so the cells abut. The numbers come back in the
    // header as /XStep 10.0 /YStep 20.0 and /BBox [0.0 0.0 10.0 20.0].
    const float box[4] = {0, 0, 10, 20}, steps[2] = {10, 20};
    return Held(GrafonNewPatternServer(
        cell.Get(), reinterpret_cast<intptr_t>(box), reinterpret_cast<intptr_t>(steps),
        reinterpret_cast<intptr_t>(kIdentity), nullptr, 0, 1, flags));
  }
  CosObj Ints(std::initializer_list<int> values) {
    const CosObj array = CosNewArray(doc_, 0, static_cast<ASInt32>(values.size()));
    ASInt32 i = 0;
    for (int v : values) CosArrayPut(array, i++, CosNewInteger(doc_, 0, v));
    return array;
  }
  // Only the subtype and the box: FormType, Matrix and XUID are left out so that a test can see
  // what the writer puts in their place, or add its own before calling Form.
  CosObj FormDict() {
    const CosObj dict = CosNewDict(doc_, 0);
    CosDictPut(dict, ASAtomFromString("Subtype"), CosNewNameFromString(doc_, 0, "Form"));
    CosDictPut(dict, ASAtomFromString("BBox"), Ints({0, 0, 50, 60}));
    return dict;
  }
  // A null dict stands for a fresh FormDict. Callers pass string literals, so content is a
  // temporary that dies with the calling statement, and the source stream is closed below; the
  // form that is returned must not depend on either.
  CosObj Form(const std::string& content, CosObj dict = CosNewNull()) {
    if (CosObjIsNull(dict)) dict = FormDict();
    ASStm source = ASMemStmOpenRead(content.data(), static_cast<int32_t>(content.size()));
    const CosObj form = CosNewStream(doc_, 1, source, 0, 0, dict, CosNewNull(),
                                     static_cast<ASInt32>(content.size()));
    ASStmClose(source);
    return form;
  }
  // Runs the writer, checking that it leaves the print state and the id-cache scope as found.
  template <class Body>
  ASErrorCode Written(Body&& body) {
    // Taken before the body runs. As RaisedBy catches what the body raises, the checks below hold
    // for a failing writer as much as for a successful one.
    const int32_t depth = port_->gstack->Depth();
    const PrintGStateRec* before = port_->gstate.get();
    const ASErrorCode code = RaisedBy(static_cast<Body&&>(body));
    EXPECT_EQ(port_->gstack->Depth(), depth);
    // Compares the record's address, not its values: a writer that pushed a state must pop back to
    // the very same record, not leave an equal copy.
    EXPECT_EQ(port_->gstate.get(), before);
    EXPECT_EQ(port_->gstate->pageLevel, 1);
    EXPECT_EQ(port_->pendingText, nullptr);
    return code;
  }
};

TEST_F(PaintProcTest, PatternDictionaryTypesXUIDAndCell) {
  struct Case {
    // The three rows pair the flags with the types expected: 0x1100 gives paint type 1 and tiling
    // type 1, 0x2000 gives 2 and 3, 0x1200 gives 1 and 2.
    intptr_t flags;
    // Zero means no identifier: the first row expects /PaintProc right after the box, while 7 in
    // the last row puts /XUID [7] between them.
    uint32_t xuid;
    // Compared as a prefix only, so a row may stop as soon as what it is about has been seen, as
    // the second does at /XStep.
    const char* head;
  } cases[] = {
      {0x1100, 0,
       "<</PatternType 1 /PaintType 1 /TilingType 1 /XStep 10.0 /YStep 20.0\n"
       "/BBox [0.0 0.0 10.0 20.0]\n/PaintProc {pop \n"},
      {0x2000, 0, "<</PatternType 1 /PaintType 2 /TilingType 3 /XStep"},
      {0x1200, 7,
       "<</PatternType 1 /PaintType 1 /TilingType 2 /XStep 10.0 /YStep 20.0\n"
       "/BBox [0.0 0.0 10.0 20.0] /XUID [7]\n/PaintProc {pop \n"},
  };
  Make(2, false);
  for (const Case& c : cases) {
    const CTesselContainerRef pattern = Tiling(c.flags);
    ASSERT_EQ(Written([&] { WriteTilingPattern(port_, pattern, c.xuid); }), 0u);
    const std::string text = Take();
    EXPECT_EQ(text.rfind(c.head, 0), 0u) << text;
    // The cell is drawn inside the procedure, which ends the dictionary.
    const size_t cell = text.find("re\n");
    EXPECT_NE(cell, std::string::npos) << text;
    // The closing text is 10 characters long, so its last occurrence lying 10 from the end means
    // that nothing follows it.
    EXPECT_EQ(text.size() - text.rfind("} bind >> "), 10u) << text;
    EXPECT_LT(cell, text.rfind("} bind >> "));
  }
}

TEST_F(PaintProcTest, FormDictionaryDefaultsAndProcedure) {
  Make(2, false);
  const CosObj bare = Form("0 0 5 5 re f\n");
  ASSERT_EQ(Written([&] { WriteFormResource(port_, bare, nullptr); }), 0u);
  const std::string text = Take();
  EXPECT_EQ(text.rfind("<<\n/FormType 1\n/BBox [0 ", 0), 0u) << text;
  // The form dictionary has no Matrix, so the identity is written. The procedure first pops the
  // form dictionary that execform pushes, then runs the content between save and restore.
  EXPECT_NE(text.find("/Matrix [1 0 0 1 0 0]\n/PaintProc {pop save {\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("XUID"), std::string::npos);
  const size_t fill = text.find("re\n");
  EXPECT_NE(fill, std::string::npos) << text;
  // The expected ending is exactly 24 characters, closing the inner procedure, the save, the
  // PaintProc and the dictionary in turn.
  EXPECT_EQ(text.substr(text.size() - 24), "} exec restore} bind\n>>\n") << text;

  const CosObj dict = FormDict();
  CosDictPut(dict, ASAtomFromString("FormType"), CosNewInteger(doc_, 0, 1));
  CosDictPut(dict, ASAtomFromString("XUID"), Ints({3, 4}));
  CosDictPut(dict, ASAtomFromString("Matrix"), Ints({2, 0, 0, 2, 1, 1}));
  const CosObj full = Form("", dict);
  ASSERT_EQ(Written([&] { WriteFormResource(port_, full, nullptr); }), 0u);
  const std::string given = Take();
  const size_t xuid = given.find("/XUID [3 ");
  const size_t box = given.find("/BBox [");
  const size_t matrix = given.find("/Matrix [2 ");
  EXPECT_NE(xuid, std::string::npos) << given;
  // The output order is fixed as XUID, BBox, Matrix, whatever the order in which the keys were
  // put: here BBox went in first.
  EXPECT_LT(xuid, box);
  EXPECT_LT(box, matrix);
  // A given matrix replaces the default; both must not appear.
  EXPECT_EQ(given.find("[1 0 0 1 0 0]"), std::string::npos);
}

TEST_F(PaintProcTest, ReusableStreamsAtLevelThreeOnly) {
  Make(3, true);
  const CTesselContainerRef one = Tiling(0x1100), two = Tiling(0x1100);
  const CosObj form = Form("0 0 5 5 re f\n");
  std::string text;
  ASSERT_EQ(Written([&] {
              WriteTilingPattern(port_, one, 0);
              WriteTilingPattern(port_, two, 0);
              WriteFormResource(port_, form, nullptr);
            }),
            0u);
  text = Take();
  int numbers[3] = {};
  const size_t a = text.find("/MRVA_PP_RS");
  const size_t b = text.find("/MRVA_PP_RS", a + 1);
  // The pattern names hold _RS rather than /RS, and the filter's name begins /Re, so this search
  // passes over both and finds the form's stream.
  const size_t c = text.find("/RS", b + 1);
  ASSERT_NE(c, std::string::npos) << text;
  ASSERT_EQ(std::sscanf(text.c_str() + a, "/MRVA_PP_RS%d  currentfile\n", &numbers[0]), 1);
  ASSERT_EQ(std::sscanf(text.c_str() + b, "/MRVA_PP_RS%d  currentfile\n", &numbers[1]), 1);
  ASSERT_EQ(std::sscanf(text.c_str() + c, "/RS%d  currentfile\n", &numbers[2]), 1);
  // Patterns and forms get rising numbers within a port, so no stream's name in userdict is taken
  // over by a later one.
  EXPECT_LT(numbers[0], numbers[1]);
  EXPECT_LT(numbers[1], numbers[2]);
  const std::string n = std::to_string(numbers[0]);
  // The end marker given to the decode filter carries the stream's number, so the data of this
  // pattern ends at its own marker.
  EXPECT_NE(text.find("(%%MRVA_EndOfSubFileDecodeData_PPROC_" + n + ")>>]\n"), std::string::npos);
  EXPECT_NE(text.find(">> /ReusableStreamDecode filter\npop\n"), std::string::npos);
  // The PaintProc rewinds the stream with resetfile before executing it; otherwise a second
  // painting would start at the end of the data. The dictionary operand is popped by the stream's
  // own first token.
  EXPECT_NE(text.find("%%MRVA_EndOfSubFileDecodeData_PPROC_" + n +
                      "\nuserdict begin def end\n/PaintProc { MRVA_PP_RS" + n +
                      " dup resetfile cvx exec } bind >> "),
            std::string::npos)
      << text;
  const std::string m = std::to_string(numbers[2]);
  EXPECT_NE(text.find(">> /ReusableStreamDecode filter\npop save\n"), std::string::npos);
  EXPECT_NE(text.find("restore\n%%EndOfSubFileDecodeData\nuserdict begin def end\n"
                      "/PaintProc { RS" +
                      m + " dup resetfile cvx exec } bind\n>>\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("/PaintProc {pop"), std::string::npos);

  // A level-2 printer has no reusable-stream filter: the switches give way to procedures.
  Make(2, true);
  ASSERT_EQ(Written([&] {
              WriteTilingPattern(port_, one, 0);
              WriteFormResource(port_, form, nullptr);
            }),
            0u);
  text = Take();
  EXPECT_EQ(text.find("ReusableStreamDecode"), std::string::npos) << text;
  EXPECT_NE(text.find("/PaintProc {pop \n"), std::string::npos);
  EXPECT_NE(text.find("/PaintProc {pop save {\n"), std::string::npos);
}

TEST_F(PaintProcTest, ReusableFormPaintsEachTimeInAPrinter) {
  if (!lark_testing::HaveProgram("gs")) GTEST_SKIP() << "gs not available";
  Make(3, true);
  const CosObj form = Form("0 0 10 10 re f\n");
  ASSERT_EQ(Written([&] { WriteFormResource(port_, form, nullptr); }), 0u);
  // Closes the gsave that the job opens before each translate, so the second offset counts from
  // the page's origin and not from the first form.
  const std::string execute = " /F1 /Form findresource execform grestore\n";
  // The few procedure-set names the form's content uses.
  const std::string procs =
      "/n /newpath load def /f /fill load def /cs /setcolorspace load def /sc /setcolor load def\n"
      "/re {4 2 roll moveto 1 index 0 rlineto 0 exch rlineto neg 0 rlineto closepath} def\n";
  const std::string job = "%!PS\n" + procs + "/F1 " + Take() + "/Form defineresource pop\n" +
                          "gsave 10 10 translate" + execute + "gsave 60 60 translate" + execute +
                          "showpage\n";
  lark_testing::TempDir dir;
  const std::string in = (dir / "form.ps").string(), out = (dir / "form.ppm").string();
  lark_testing::WriteFile(in, job);
  std::string messages;
  ASSERT_EQ(
      lark_testing::RunProcess({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=ppmraw",
                                "-r72", "-g100x100", "-sOutputFile=" + out, in},
                               "", &messages),
      0)
      << messages << job;
  const std::string image = lark_testing::ReadFile(out);
  // 100 x 100 pixels of three bytes make 30000; a raw PPM has a header before them, so a complete
  // file is longer, and the pixels are its last 30000 bytes.
  ASSERT_GT(image.size(), 30000u);
  const std::string pixels = image.substr(image.size() - 30000);
  // Rows run from the top: user y becomes row 99 - y.
  auto gray = [&](int x, int y) { return static_cast<uint8_t>(pixels[((99 - y) * 100 + x) * 3]); };
  // The squares cover 10 to 20 and 60 to 70 on both axes, and the samples are their centres. Point
  // (15, 15) is row 84, byte (8400 + 15) * 3 = 25245. The second square shows that the stream was
  // rewound.
  EXPECT_LT(gray(15, 15), 64) << job;
  EXPECT_LT(gray(65, 65), 64) << job;
  EXPECT_GT(gray(40, 40), 192);
}

TEST_F(PaintProcTest, ContentInsideSeesAProcedureStateAndFailuresPassOn) {
  Make(2, false);
  // The cell is drawn with the page level cleared and the procedure flag set; the page's own
  // state is untouched afterwards.
  const CTesselContainerRef pattern = Tiling(0x1000);
  // A mark on the page's state, which must still be there after the cell was drawn under a state
  // of its own.
  port_->gstate->lineWidth = 3;
  ASSERT_EQ(Written([&] { WriteTilingPattern(port_, pattern, 0); }), 0u);
  EXPECT_EQ(port_->gstate->procedureRewrite, 0);
  EXPECT_EQ(port_->gstate->lineWidth, 3.0f);
  Take();

  // Content that cannot be played (a form whose data is not a stream) raises after the state
  // and scope were popped; what was written stays.
  const CosObj broken = FormDict();
  // A plain dictionary passes for a form until its content is needed, so the header is already out
  // when the error is raised.
  EXPECT_NE(Written([&] { WriteFormResource(port_, broken, nullptr); }), 0u);
  EXPECT_EQ(Take().rfind("<<\n/FormType 1\n", 0), 0u);
}

TEST_F(PaintProcTest, PrototypesGoThroughTheImagingSlot) {
  Make(2, false);
  CPDResTree tree(1, 1, 0);
  port_->resTree = &tree;
  const CTesselContainerRef cell = IENewDisplayListPort();
  PSPortNewPath(cell);
  PSPortRect(cell, 1, 2, 3, 4);
  const float box[4] = {0, 0, 8, 8}, steps[2] = {8, 8};
  // The last argument, 5, is the identifier that comes out as /XUID [5]; the constant-spacing and
  // coloured enumerators come out as tiling type 1 and paint type 1.
  auto* prototype =
      new TilingPatternPrototype(CacheKey(CosNewDict(doc_, 1), ASAtomFromString("Pattern")), cell,
                                 kIdentity, box, steps, kIETilingConstant, kIEPatternColored, 5);
  EXPECT_EQ(Written([&] { prototype->EmitPS(container_); }), 0u);
  EXPECT_EQ(Take().rfind("<</PatternType 1 /PaintType 1 /TilingType 1 /XStep 8.0 /YStep 8.0\n"
                         "/BBox [0.0 0.0 8.0 8.0] /XUID [5]\n/PaintProc {pop \n",
                         0),
            0u);
  // No pattern server can be made for it.
  GrafonTestFailMember("NewPatternServer");
  // The server is needed before anything is written, so the failure leaves no half-written
  // dictionary, as the empty Take below confirms.
  EXPECT_EQ(Written([&] { prototype->EmitPS(container_); }), 0x40000002u);
  GrafonTestClearHooks();
  EXPECT_EQ(Take(), "");
  // Gives up the reference that came with new.
  prototype->Release();
}

}  // namespace
