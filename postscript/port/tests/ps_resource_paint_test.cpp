// Resource definitions, shading references, shading and tiling pattern paint, form references,
// the pending text of procedures and the glyph metrics of Type 3 procedures, at the print port.
// The writers of other emitters that these call (functions, forms, shadings, tiling patterns,
// host plates, font download and string mapping) are replaced through the linker by fakes that
// write one marker each, so the text around them is what is checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/cos_streams.h"
#include "fonts/model/pd_font.h"
#include "imaging/ie_res_cache.h"
#include "imaging/ip_machine.h"
#include "imaging/resources/ie_form.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/resources/ie_pattern.h"
#include "imaging/resources/ie_shading.h"
#include "postscript/job/pd_print_controller.h"
#include "postscript/job/ps_res_tree.h"
#include "postscript/job/ps_show_string.h"
#include "postscript/port/ps_glyph_run.h"
#include "postscript/port/ps_page_draw.h"
#include "postscript/port/ps_pattern_paint.h"
#include "postscript/port/ps_resource_defs.h"
#include "postscript/port/ps_type3_font.h"
#include "postscript/port/tests/port_env.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_formatter.h"
#include "testing/test_support.h"

namespace {

// What the fakes do.
bool gEmulate = false;               // NeedsShadingEmulation's answer
// Copied in plate order, one decision per plate, so a test must not put in more entries than the
// port has plates.
std::vector<int32_t> gDecisions;     // SetPlateStates' decisions
PDFont gQueueFont = nullptr;         // the tiling pattern's cell shows two codes of this font
// The download fake gets no port among its arguments, so Make keeps this pointing at the port in
// use.
PDPSPrintPortImpl* gPort = nullptr;  // where the font download writes

}  // namespace

extern "C" {
// The linker's wrap option sends calls of a symbol to __wrap_ plus that symbol, so each name here
// holds the full mangled signature of the function it replaces. Changing a parameter type of the
// real function changes its symbol, and the name here must change with it. The extern "C" block
// keeps the compiler from mangling these names a second time.
void __wrap__Z19FunctionWriteInline6CosObjiP17PDPSPrintPortImpl(CosObj, int32_t category,
                                                                PDPSPrintPortImpl* port) {
  port->printf(port->stream, "<function %d>", category);
}
void __wrap__Z17WriteFormResourceP17PDPSPrintPortImpl6CosObjP9_t_PDPage(PDPSPrintPortImpl* port,
                                                                        CosObj, PDPage) {
  port->printf(port->stream, "<form>");
}
void __wrap__Z22PDFormPrepareRefTarget6CosObj(CosObj) {}
// Both flags go into the marker, so the expected texts also check what the port asked for:
// "<shading 1 1>" is a call with inside true and paint 1.
void __wrap__Z12WriteShadingRK19CTesselContainerRefbiP17PDPSPrintPortImpl(
    const CTesselContainerRef&, bool inside, int32_t paint, PDPSPrintPortImpl* port) {
  port->printf(port->stream, "<shading %d %d>", inside ? 1 : 0, paint);
}
void __wrap__Z18WriteTilingPatternP17PDPSPrintPortImplRK19CTesselContainerRefj(
    PDPSPrintPortImpl* port, const CTesselContainerRef&, uint32_t) {
  port->printf(port->stream, "<tiling>");
  // Queues the text while the cell is being written, as a cell that shows text would. The port
  // then has to write it out before it finishes the pattern.
  if (gQueueFont) QueuePendingText(port, gQueueFont, reinterpret_cast<const ASUns8*>("AB"), 2);
}
bool __wrap__Z21NeedsShadingEmulationRK19CTesselContainerRef(const CTesselContainerRef&) {
  return gEmulate;
}
void __wrap__Z14SetPlateStatesRK19CTesselContainerRefP17PDPSPrintPortImplPi(
    const CTesselContainerRef&, PDPSPrintPortImpl*, int32_t* decisions) {
  // There is no bounds check against the caller's array; the length of gDecisions alone decides
  // how much is written.
  for (size_t i = 0; i < gDecisions.size(); ++i) decisions[i] = gDecisions[i];
}
ASBool __wrap__Z22PSDownloadFontOnDemandP9PDFontRecP20_t_PDPrintControllerPi(PDFont,
                                                                             PDPrintController,
                                                                             ASInt32*) {
  gPort->printf(gPort->stream, "<download>");
  return 1;
}
ASBool
__wrap__Z19PSFontMapShowStringP11_t_ASStmRecP9PDFontRecRK14PSShowStringInRK15PSShowStringOutP18PSShowStringResultP13PDPrintClient(
    ASStm stream, PDFont, const PSShowStringIn& in, const PSShowStringOut&,
    PSShowStringResult* result, PDPrintClient*) {
  // Reports the whole piece as consumed, so a run that comes out as several markers was split by
  // the caller and not by this fake.
  ASStmPrintf(stream, "<show %d>", in.length);
  result->consumed = in.length;
  return 1;
}
}

namespace {

const float kIdentity[6] = {1, 0, 0, 1, 0, 0};

class ResourcePaintTest : public PortTest {
 protected:
  // The fakes' globals outlive a test, so they are reset here and each test starts with emulation
  // off, no plate decisions and no queued text.
  void SetUp() override {
    PortTest::SetUp();
    IEResCacheSetBinding(true);
    gEmulate = false;
    gDecisions.clear();
    gQueueFont = nullptr;
  }
  // The order matters. The shading resources let go of their references before the cache is
  // terminated, and the port's plain pointer to the tree is cleared once the tree is gone. The
  // base class comes last because port_ is still used here. RaisedBy catches an error raised by
  // the cache, so the remaining steps still run.
  void TearDown() override {
    resources_.clear();
    tree_.reset();
    if (port_) port_->resTree = nullptr;
    RaisedBy([] { IEResCacheTerminate(); });
    IEResCacheSetBinding(false);
    gPort = nullptr;
    PortTest::TearDown();
  }
  // Each call gives a fresh port and an empty tree, and frees the tree of the call before. Nodes
  // made earlier are gone after it, so Node has to be called after Make.
  PDPSPrintPortImpl* Make(int32_t level) {
    MakePort(level);
    tree_ = std::make_unique<CPDResTree>(1, 1, 0);
    port_->resTree = tree_.get();
    gPort = port_;
    return port_;
  }
  CosObj Indirect() { return CosNewDict(doc_, 1); }
  // Uses CosObjMakeName itself, so the tests check where a name is written without fixing how it
  // is spelled.
  std::string Name(CosObj obj) {
    char name[32];
    CosObjMakeName(obj, name, 1);
    return name;
  }
  // A node of the tree for the object in the category, used count times.
  CPDRes* Node(CosObj obj, int32_t category, ASInt32 count = 1) {
    CPDRes* node = nullptr;
    {
      // The note adds the object to the tree or finds it there. It lives only in this inner block,
      // so it has ended before the use count is overwritten; the node is still the tree's and must
      // not be freed by the caller.
      CPDResTree::CNoteResourceDependencies note(tree_.get(), obj, category);
      node = note.node;
    }
    node->useCount = count;
    return node;
  }
  // A shading paint server bound to a shading resource of the object.
  CTesselContainerRef BoundShading(CosObj obj) {
    CTesselContainerRef server =
        Held(GrafonNewMeshShadingServer(nullptr, 0, nullptr, 0, nullptr, 0, 0, false, false));
    auto* res = new ShadingDict(CacheKey(obj, ASAtomFromString("Shading")), server);
    resources_.emplace_back(res);
    res->Release();
    return server;
  }
  static CTesselContainerRef Axial() {
    return Held(GrafonNewAxialShadingServer(nullptr, 0, nullptr, 0, 0, 0, false));
  }
  static CTesselContainerRef Mesh() {
    return Held(GrafonNewMeshShadingServer(nullptr, 0, nullptr, 0, nullptr, 0, 0, false, false));
  }
  static CTesselContainerRef Held(TesselContainer made) {
    CTesselContainerRef held;
    held.InitWithTable(made, true, GetGrafonPaintProcs());
    return held;
  }
  // The values travel as an address cast to an integer. The vector is a by-value parameter, so
  // that address is good only for the duration of this call.
  CTesselContainerRef Constant(const CTesselContainerRef& space, std::vector<float> values) {
    return Held(GrafonNewConstantServer(space.Get(), reinterpret_cast<intptr_t>(values.data())));
  }
  // Builds a 10 by 10 cell stepped by 10 both ways. An empty paint is passed with a count of 0,
  // which is how the tests make a pattern without a colour.
  CTesselContainerRef Tiling(const CTesselContainerRef& paint, intptr_t flags,
                             const float* matrix = kIdentity) {
    const float box[4] = {0, 0, 10, 10};
    const float steps[2] = {10, 10};
    return Held(GrafonNewPatternServer(
        nullptr, reinterpret_cast<intptr_t>(box), reinterpret_cast<intptr_t>(steps),
        reinterpret_cast<intptr_t>(matrix), paint.Get(), paint.Empty() ? 0 : 1, 1, flags));
  }
  // Gives the error code that was raised, or 0 when the pattern was set without one.
  ASErrorCode SetPattern(const CTesselContainerRef& server, const float* matrix = kIdentity) {
    return RaisedBy([&] { PSSetPatternPaint(server, matrix, port_); });
  }

  std::unique_ptr<CPDResTree> tree_;
  std::vector<Resource<ShadingDict>> resources_;
};

// ---- Definitions ----

TEST_F(ResourcePaintTest, DefinitionsFollowTheLevelAndTheHalftoneSwitch) {
  // Function dictionaries (6) need level 3, while category 18 follows the halftone switch: written
  // at level 2 with it on, left out at level 3 with it off. A body holds the marker and the
  // category name, so the second row expects the object's name, then "<function
  // 6>/FunctionDictionary defineRes pop" and an empty line.
  const struct {
    int32_t category;
    int32_t level;
    bool halftones;
    const char* body;  // null: nothing is written
  } cases[] = {
      {6, 2, false, nullptr},
      {6, 3, false, "<function 6>/FunctionDictionary"},
      {7, 3, false, nullptr},
      {18, 3, false, nullptr},
      {18, 2, true, "<function 18>/Function"},
      {12, 1, false, nullptr},
      {5, 2, false, "<form>/Form"},
      {11, 2, false, nullptr},  // a page has no PostScript category
      {14, 2, false, nullptr},
  };
  for (const auto& c : cases) {
    // Set before Make, so the port is built with the switch already in place.
    params_.emitHalftones = c.halftones ? 1 : 0;
    Make(c.level);
    const CosObj obj = Indirect();
    // The node stands on its own and is not in the tree, so only the category, the level and the
    // switch can decide the result.
    CPDRes node(obj, c.category, 0, 0);
    ASSERT_EQ(RaisedBy([&] { PSDefineResource(port_, &node); }), 0u) << c.category;
    const std::string expected =
        c.body ? Name(obj) + " " + c.body + " defineRes pop\n\n" : std::string();
    EXPECT_EQ(Take(), expected) << c.category << " at level " << c.level;
  }
}

TEST_F(ResourcePaintTest, DefinedStreamsBecomeDataSourceResources) {
  Make(2);
  static const char kData[] = "0123456789";
  ASStm source = ASMemStmOpenRead(reinterpret_cast<const uint8_t*>(kData), 10);
  const CosObj stream = CosNewStream(doc_, 1, source, 0, 0, CosNewDict(doc_, 0), CosNewNull(), 0);
  ASStmClose(source);
  CPDRes node(stream, 2, 0, 0);
  ASSERT_EQ(RaisedBy([&] { PSDefineResource(port_, &node); }), 0u);
  const std::string text = Take();
  // Only the name at the start and the definition at the end are checked; how the ten bytes are
  // written between them is left open.
  EXPECT_EQ(text.rfind(Name(stream) + " ", 0), 0u) << text;
  const std::string tail = "/DataSource defineRes pop\n\n";
  // Must stop the test on failure: with a shorter text the unsigned subtraction below would wrap
  // and substr would throw.
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

// ---- Shadings ----

TEST_F(ResourcePaintTest, ShadingsAreInlineOnceAndNamedWhenDefined) {
  for (int32_t level : {2, 3}) {
    Make(level);
    const CosObj once = Indirect();
    // With a single use the shading is written where it is needed, as the marker alone, even at
    // level 3.
    Node(once, 17, 1);
    const CTesselContainerRef inline_ = BoundShading(once);
    ASSERT_EQ(RaisedBy([&] { PSWriteShadingFill(inline_, port_, 1, false); }), 0u);
    EXPECT_EQ(Take(), "<shading 0 1>");

    const CosObj defined = Indirect();
    CosDictPut(defined, ASAtomFromString("ShadingType"), CosNewInteger(doc_, 0, 4));
    // A second use is what makes a definition worthwhile, so at level 3 this shading is fetched by
    // name.
    Node(defined, 17, 2);
    const CTesselContainerRef named = BoundShading(defined);
    ASSERT_EQ(RaisedBy([&] { PSWriteShadingFill(named, port_, 1, false); }), 0u);
    // Below level 3 the tree writes every shading in place.
    EXPECT_EQ(Take(), level < 3 ? "<shading 0 1>" : Name(defined) + " /Shading findRes sh\n");
    // With paint 0 the shading is only left on the operand stack for the caller, so the text ends
    // after findRes and has no sh.
    ASSERT_EQ(RaisedBy([&] { PSWriteShadingFill(named, port_, 0, false); }), 0u);
    EXPECT_EQ(Take(), level < 3 ? "<shading 0 0>" : Name(defined) + " /Shading findRes ");
  }
}

TEST_F(ResourcePaintTest, ShadingPatternsByLevelAndMatrix) {
  // This is an axial server, so the level 3 texts below have no "dup rssds" line, unlike those of
  // the mesh kinds.
  const CTesselContainerRef mesh = Axial();
  // Level 2, unbounded: a tiling pattern whose cell paints the shading.
  Make(2);
  ASSERT_EQ(SetPattern(mesh), 0u);
  // The pop drops the pattern dictionary, which PostScript pushes before it runs a PaintProc. The
  // marker shows that the shading is painted, and from inside a procedure.
  EXPECT_EQ(Take(),
            "<</PatternType 1 /PaintType 1 /TilingType 2\n/XStep 32767 /YStep 32767 /BBox "
            "[-32767.0 -32767.0 32767.0 32767.0]\n/PaintProc {pop\n<shading 1 1>} bind >> "
            "matrix makepattern\nsetpattern\n");
  // Level 3 with the identity, then with another matrix.
  Make(3);
  ASSERT_EQ(SetPattern(mesh), 0u);
  EXPECT_EQ(Take(), "<</PatternType 2\n/Shading <shading 0 0>>> matrix makepattern\nsetpattern\n");
  const float moved[6] = {2, 0, 0, 2, 10, 20};
  ASSERT_EQ(SetPattern(mesh, moved), 0u);
  // makepattern takes in the current matrix, so the extra matrix is concatenated just for that
  // operator and grestore gives the page its own back. The dictionary and the finished pattern
  // stay on the operand stack, which gsave and grestore do not touch.
  EXPECT_EQ(Take(),
            "<</PatternType 2\n/Shading <shading 0 0>>> \ngsave\n[2.0 0.0 0.0 2.0 10.0 20.0] "
            "concat\nmatrix makepattern\ngrestore\nsetpattern\n");
  // Emulated at level 3 too when the shading needs it; the state is the page's afterwards.
  gEmulate = true;
  ASSERT_EQ(SetPattern(mesh), 0u);
  // The port is still the level 3 one, so PatternType 1 here comes from the emulation answer
  // alone.
  EXPECT_EQ(Take().rfind("<</PatternType 1 ", 0), 0u);
  EXPECT_EQ(port_->gstate->pageLevel, 1);
  EXPECT_EQ(port_->gstate->procedureRewrite, 0);
}

TEST_F(ResourcePaintTest, MeshKindsSetTheirShadingSpace) {
  Make(3);
  const CTesselContainerRef seven = Mesh();
  const CTesselContainerRef eight =
      Held(GrafonNewLatticeShadingServer(nullptr, nullptr, 0, 0, nullptr, 0, 0, false, false));
  for (const CTesselContainerRef* server : {&seven, &eight}) {
    ASSERT_EQ(SetPattern(*server), 0u);
    const std::string text = Take();
    // The dup leaves a copy of the pattern on the stack for setpattern after rssds has run.
    EXPECT_NE(text.find("makepattern\ndup rssds\nsetpattern\n"), std::string::npos) << text;
  }
  // At level 2 the same mesh goes through the tiling emulation, where there is no shading pattern
  // for rssds to work on.
  Make(2);
  ASSERT_EQ(SetPattern(seven), 0u);
  EXPECT_EQ(Take().find("rssds"), std::string::npos);
}

TEST_F(ResourcePaintTest, HintBlocksProxyShadingsWithoutPrototype) {
  Make(3);
  port_->inXPHints = 1;
  port_->events.eventsMode = 0;
  const float box[4] = {1, 2, 30.5f, 40};
  std::copy(box, box + 4, port_->xpImageBox);
  const CTesselContainerRef mesh = Axial();
  ASSERT_EQ(SetPattern(mesh), 0u);
  // The box and the one operator are the entire output: no pattern is made or set while eventsMode
  // is 0.
  EXPECT_EQ(Take(), "1.0 2.0 30.5 40.0 ZORXPHintsProxyShade\n");
  // The hint flag stays on, so eventsMode alone brings back the normal pattern.
  port_->events.eventsMode = 1;
  ASSERT_EQ(SetPattern(mesh), 0u);
  EXPECT_NE(Take().find("setpattern"), std::string::npos);
}

// ---- Tiling patterns ----

TEST_F(ResourcePaintTest, UncolouredPatternsCarryTheirConvertedColour) {
  params_.hostColorConversion = 1;
  Make(2);
  const float cmyk[20] = {0.9505f, 1, 1.089f};
  CTesselContainerRef profile;
  profile.Attach(GrafonNewCMYKProfile(cmyk, 0, false, 0), true);
  // Red has three components and this process space has four, so a count of four values below
  // proves that the conversion took place.
  port_->processSpace =
      HeldSpace(GrafonNewCalColorSpace(profile.Get(), false, false, false, false, false));
  const CTesselContainerRef red = Constant(BaseSpace(1), {1, 0, 0});
  ASSERT_EQ(SetPattern(Tiling(red, kPSPatternUncolored)), 0u);
  const std::string text = Take();
  ASSERT_EQ(text.rfind("[/Pattern ", 0), 0u) << text;
  const size_t cs = text.find("] cs\n");
  ASSERT_NE(cs, std::string::npos) << text;
  EXPECT_NE(text.find("DeviceCMYK"), std::string::npos) << text;
  const size_t tiling = text.find("<tiling>");
  ASSERT_NE(tiling, std::string::npos);
  // Four converted values between the space and the pattern.
  const std::string values = text.substr(cs + 5, tiling - cs - 5);
  EXPECT_EQ(std::count(values.begin(), values.end(), ' '), 4) << values;
  EXPECT_EQ(text.substr(tiling), "<tiling>matrix makepattern\nsetpattern\n");

  // A coloured pattern has no colour of its own.
  ASSERT_EQ(SetPattern(Tiling(CTesselContainerRef(), 0)), 0u);
  EXPECT_EQ(Take(), "<tiling>matrix makepattern\nsetpattern\n");
  // An uncoloured one without a colour, or with one that is not constant, is refused.
  EXPECT_EQ(SetPattern(Tiling(CTesselContainerRef(), kPSPatternUncolored)), kPSErrInvalidPattern);
  const CTesselContainerRef mesh = Mesh();
  EXPECT_EQ(SetPattern(Tiling(mesh, kPSPatternUncolored)), kPSErrInvalidPattern);
  // Discards whatever the refused calls wrote before they raised; that text is not part of the
  // check.
  Take();
}

TEST_F(ResourcePaintTest, UncolouredPatternsOnHostPlates) {
  Make(2);
  std::string texts[2];
  ASStm streams[2];
  // Each plate writes to a string of its own, so the text of one plate can be told from that of
  // the other and from the port's main output.
  for (int i = 0; i < 2; ++i)
    streams[i] = ASStmOpenOnWriteProc(
        [](const uint8_t* bytes, int32_t count, void* out) {
          static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(bytes), count);
        },
        nullptr, &texts[i]);
  PSPlateEntry entries[2] = {{ASAtomFromString("Orange"), -1, 0, streams[0]},
                             {ASAtomFromString("Black"), 3, 0, streams[1]}};
  PSPlateList plates{2, entries};
  port_->plates = &plates;
  // The first plate gets decision 1 and the second decision 2. A tint of 0.3 is an amount of ink
  // while DeviceGray measures light, so Orange gets 1 - 0.3 = 0.7. Black gets 1.0, which is white
  // and so puts no ink on that plate.
  gDecisions = {1, 2};
  const CTesselContainerRef orange = Constant(SeparationSpace("Orange", BaseSpace(2)), {0.3f});
  // An EXPECT and not an ASSERT, so that the clean-up below runs even if this fails: the port must
  // not keep a pointer to the local plate list.
  EXPECT_EQ(SetPattern(Tiling(orange, kPSPatternUncolored)), 0u);
  port_->plates = nullptr;
  // The streams are closed before the strings are compared, so bytes still held in a buffer have
  // arrived.
  for (ASStm s : streams) ASStmClose(s);
  EXPECT_EQ(texts[0], "[/Pattern /DeviceGray] cs\n0.7 setpattern\n");
  EXPECT_EQ(texts[1], "[/Pattern /DeviceGray ] cs\n1.0 setpattern\n");
  EXPECT_EQ(port_->gstate->plates[0], 1);
  // The main output makes the pattern but does not set it, because setpattern has gone to each
  // plate after that plate's own colour.
  EXPECT_EQ(Take(), "<tiling>matrix makepattern\n");
}

TEST_F(ResourcePaintTest, MadePatternsPlayTheirDisplayListBeforeMakepattern) {
  Make(3);
  const CTesselContainerRef cell = IENewDisplayListPort();
  ASSERT_FALSE(cell.Empty());
  PSPortNewPath(cell);
  // The rectangle is recorded in the cell's display list; its "re" in the output later shows that
  // the list was played.
  PSPortRect(cell, 1, 2, 3, 4);
  const float box[4] = {0, 0, 10, 10}, steps[2] = {10, 10};
  const CTesselContainerRef server = Held(GrafonNewPatternServer(
      cell.Get(), reinterpret_cast<intptr_t>(box), reinterpret_cast<intptr_t>(steps),
      reinterpret_cast<intptr_t>(kIdentity), nullptr, 0, 1, 0));
  const ASRealMatrix ctm{1, 0, 0, 1, 0, 0};
  // The made pattern is not handed to the port. Its link to the call below is the server it was
  // built with, so it has to stay alive until the pattern is set.
  auto* made =
      new MadePattern(CacheKey(Indirect(), ASAtomFromString("M")), server,
                      Resource<TilingPatternPrototype>(), ctm, SmartPointer<IEGStateRec>());
  ASSERT_EQ(SetPattern(server), 0u);
  const std::string text = Take();
  made->Release();
  // Each search starts at the previous hit, so the three checks also prove the order. A marker
  // that is not found gives npos, and searching from there fails as well.
  const size_t open = text.find("<tiling>\ngsave\n");
  const size_t rect = text.find("re\n", open);
  const size_t make = text.find("matrix makepattern\ngrestore\nsetpattern\n", rect);
  EXPECT_NE(open, std::string::npos) << text;
  EXPECT_NE(rect, std::string::npos) << text;
  EXPECT_NE(make, std::string::npos) << text;
  EXPECT_EQ(port_->gstate->pageLevel, 1);
}

TEST_F(ResourcePaintTest, TextOfAPatternCellFollowsThePatternAtPageLevel) {
  Make(2);
  PDFontRec font{};
  font.subtype = ASAtomFromString("Type1");
  gQueueFont = &font;
  ASSERT_EQ(SetPattern(Tiling(CTesselContainerRef(), 0)), 0u);
  // The two queued codes come out after the cell and before makepattern, with the font downloaded
  // first.
  EXPECT_EQ(Take(), "<tiling><download><show 2>matrix makepattern\nsetpattern\n");
  EXPECT_EQ(port_->pendingText, nullptr);
  EXPECT_EQ(port_->textCount, 2);

  // Below the page level the text waits: on the enclosing list when there is one, else on its own.
  IEPrTextList own{{&font, {'C'}}};
  port_->gstate->pageLevel = 0;
  // No enclosing list is set at this point, as checked above, so the entry stays where it is.
  ASSERT_EQ(RaisedBy([&] { PSFlushPendingText(&own, port_); }), 0u);
  EXPECT_EQ(own.size(), 1u);
  IEPrTextList enclosing;
  port_->pendingText = &enclosing;
  // Now the entry moves to the enclosing list, so it is held once and cannot be shown twice.
  ASSERT_EQ(RaisedBy([&] { PSFlushPendingText(&own, port_); }), 0u);
  EXPECT_TRUE(own.empty());
  EXPECT_EQ(enclosing.size(), 1u);
  port_->pendingText = nullptr;
  EXPECT_EQ(Take(), "");
  port_->gstate->pageLevel = 1;
  // Long text goes to the mapping in pieces of 1,024 bytes.
  IEPrTextList longText{{&font, std::vector<ASUns8>(2500, 'x')}};
  ASSERT_EQ(RaisedBy([&] { PSFlushPendingText(&longText, port_); }), 0u);
  // 2500 bytes are 1024 + 1024 + 452, and the font is downloaded once for all three pieces.
  EXPECT_EQ(Take(), "<download><show 1024><show 1024><show 452>");
}

// ---- Forms ----

TEST_F(ResourcePaintTest, DefinedFormsAreExecutedByName) {
  const CosObj formObj = Indirect();
  CosDictPut(formObj, ASAtomFromString("Resources"), CosNewDict(doc_, 0));
  const float matrix[6] = {1, 0, 0, 1, 0, 0}, box[4] = {0, 0, 10, 10};
  for (const bool noTransparency : {true, false}) {
    params_.noTransparency = noTransparency ? 1 : 0;
    Make(2);
    // The form count, and not the use count that Node sets, decides whether a form is defined; 2
    // is enough for it to be called by name.
    Node(formObj, 5)->formUseCount = 2;
    Form* form = new Form(CacheKey(formObj, ASAtomFromString("Form")), matrix, box, false,
                          Resource<OPI>(), SmartPointer<IPParser>(), CTesselContainerRef());
    // Starts at 9, a value that is neither answer, so the checks show that the call itself wrote 0
    // or 1.
    uint8_t handled = 9;
    EXPECT_EQ(port_->DoFormXObject(reinterpret_cast<intptr_t>(form),
                                   reinterpret_cast<intptr_t>(&handled)),
              nullptr);
    EXPECT_EQ(handled, noTransparency ? 1 : 0);
    // With transparency allowed, even a defined form is left to the caller: handled is 0 and
    // nothing is written.
    EXPECT_EQ(Take(), noTransparency ? Name(formObj) + " /Form findRes execform\n" : "");
    // A form the tree writes in place is drawn by the graphics manager.
    tree_->FindRes(formObj, 5)->formUseCount = 1;
    handled = 9;
    port_->DoFormXObject(reinterpret_cast<intptr_t>(form), reinterpret_cast<intptr_t>(&handled));
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(Take(), "");
    form->Release();
  }
}

// ---- Type 3 glyph metrics ----

TEST_F(ResourcePaintTest, GlyphMetricsGiveTheWidthOrTheCacheDevice) {
  Make(2);
  port_->gstate->colorLocked = 1;
  // The first field picks the operator: 1 gives only the width, 2 also gives a box. After
  // setcharwidth a glyph may set its own colours, so the lock has to be cleared.
  IPGlyphMetrics d0{1, {500, 0}, {}};
  Type3GlyphMetrics(port_, d0, nullptr);
  EXPECT_EQ(Take(), "500 0 setcharwidth\n");
  EXPECT_EQ(port_->gstate->colorLocked, 0);

  port_->gstate->colorLocked = 1;
  const float fontMatrix[6] = {0.001f, 0, 0, 0.001f, 0, 0};
  // A box that is flat in one direction is still cached. One that is empty both ways, or whose
  // left edge lies beyond its right (10 against 5), falls back to setcharwidth.
  const struct {
    float box[4];
    bool cached;
  } cases[] = {
      {{0, 0, 750, 700}, true},
      {{0, 0, 750, 0}, true},
      {{0, 0, 0, 0}, false},
      {{10, 0, 5, 700}, false},
  };
  for (const auto& c : cases) {
    IPGlyphMetrics d1{2, {750, 0}, {c.box[0], c.box[1], c.box[2], c.box[3]}};
    Type3GlyphMetrics(port_, d1, fontMatrix);
    const std::string text = Take();
    EXPECT_NE(text.find(c.cached ? "setcachedevice\n" : "setcharwidth\n"), std::string::npos)
        << text;
  }
  IPGlyphMetrics d1{2, {750, 0}, {0, -10, 750, 700}};
  Type3GlyphMetrics(port_, d1, nullptr);
  // The operands are the width pair and then the box corners, and a box that reaches below the
  // baseline (-10) passes unchanged. No font matrix is needed for this.
  EXPECT_EQ(Take(), "750 0 0 -10 750 700 setcachedevice\n");
  // PostScript does not allow colour operators in a glyph procedure after setcachedevice, so
  // colour must be locked here.
  EXPECT_EQ(port_->gstate->colorLocked, 1);
}

}  // namespace
