// Pattern resources on the recording port: refused dictionaries, patterns that contain
// themselves, cells recorded and made into pattern servers, made states, shading-pattern boxes,
// and pattern colours sent by scn.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "imaging/resources/ie_pattern.h"
#include "imaging/resources/ie_shading.h"
#include "imaging/tests/paint_env.h"
#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_display_list.h"
#include "support/core/as_thread.h"

namespace {

using Entries = std::map<std::string, std::string>;

// Writes small tiling and shading pattern dictionaries as PDF text, turns them into pattern
// resources on a recording port, and compares the raised codes, recorded traces and server
// geometry with fixed expectations. Tests that build resources directly call Idle first, because
// the prototype and made-pattern helpers work against machine_. The others hand page content to
// MakeWith, run it with RunFailure, and look at the calls recorded or at the live state through
// onSave at a q. State a test puts on machine_ itself, such as a print mode or a clip box, goes
// after MakeWith and before the run or build that reads it.
class PatternTest : public PaintTest {
 protected:
  // The bounds procedure is installed outside the fixture object, so it is cleared here; otherwise
  // the one set by the shading box test would stay in force for later tests.
  void TearDown() override {
    IPSetShadingServerBounds(nullptr);
    PaintTest::TearDown();
  }

  // Keys come without their slash and values are raw PDF text, so {{"XStep", "0"}} gives "<<
  // /XStep 0 >>" and an empty map gives "<< >>". A name as value needs its own slash.
  static std::string DictText(const Entries& entries) {
    std::string text = "<<";
    for (const auto& [key, value] : entries) text += " /" + key + " " + value;
    return text + " >>";
  }
  // A tiling pattern stream: coloured, constant spacing, a 10 x 10 cell; an empty value removes
  // an entry.
  CosObj Tiling(const Entries& changes = {}, const std::string& cell = "0 0 5 5 re f") {
    Entries e = {{"Type", "/Pattern"}, {"PatternType", "1"},    {"PaintType", "1"},
                 {"TilingType", "1"},  {"BBox", "[0 0 10 10]"}, {"XStep", "10"},
                 {"YStep", "10"},      {"Resources", "<< >>"}};
    // Changes are laid over the defaults: {"YStep", ""} leaves the dictionary with no YStep at
    // all, while {"XStep", "0"} keeps the key with a bad value. The two are different refusals to
    // test.
    for (const auto& [key, value] : changes)
      if (value.empty())
        e.erase(key);
      else
        e[key] = value;
    return StreamObj(DictText(e), cell);
  }
  // A shading pattern over an axial shading from (0, 0) to (200, 0), extended.
  CosObj ShadingPattern(const std::string& shading = "") {
    return Indirect(
        {{"PatternType", "2"},
         {"Shading", shading.empty()
                         ? "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] "
                           "/Extend [true true] /Function << /FunctionType 2 /Domain [0 1] "
                           "/C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>"
                         : shading}});
  }
  // Resources with the named patterns (and more categories given as PDF text).
  CosObj ResourcesWith(const std::vector<std::pair<const char*, CosObj>>& patterns,
                       const Entries& more = {}) {
    // The Pattern category is put in after the parsed entries, so a "Pattern" key in more would be
    // replaced by the dictionary built from the list.
    const CosObj resources = Parse(DictText(more));
    const CosObj dict = CosNewDict(doc1_, 0);
    for (const auto& [name, pattern] : patterns) CosDictPutByString(dict, name, pattern);
    CosDictPutByString(resources, "Pattern", dict);
    return resources;
  }
  // Works on a finished pattern, which is what makes cycles possible: a pattern can be named in
  // its own resources only once the object exists.
  void SetResources(CosObj pattern, CosObj resources) {
    CosDictPutByString(CosStreamDict(pattern), "Resources", resources);
  }
  // A machine over empty content whose errors go to errors and the run goes on.
  void Idle() {
    // A failed assertion here returns from Idle only; the calling test goes on.
    ASSERT_EQ(MakeWith("", Parse("<< >>")), 0u);
    // Returning 1 lets content with a bad operator finish, so a build can succeed with code 0 and
    // still leave an entry in errors. The list is not emptied here; tests that compare it clear it
    // first.
    machine_->errorProc = [](void* data, ASErrorCode code, const char*) -> ASInt16 {
      static_cast<std::vector<ASErrorCode>*>(data)->push_back(code);
      return 1;
    };
    machine_->errorData = &errors;
  }
  // The code building the prototype raised; a failed build leaves nothing under its key.
  ASErrorCode BuildPrototype(CosObj pattern, Resource<TilingPatternPrototype>* out = nullptr) {
    // This handle type is used for shading patterns as well. Callers needing tiling members go
    // through ASPatternPrototype::Of and a dynamic_cast, which gives null for another kind.
    Resource<TilingPatternPrototype> made;
    const ASErrorCode code =
        RaisedBy([&] { made = Resource<TilingPatternPrototype>(pattern, machine_.get()); });
    if (code != 0) {
      EXPECT_EQ(CachedRes::Find(CacheKey(pattern, A("Pattern"), machine_.get())), nullptr)
          << "a failed build left a cache entry";
    }
    // Assigned on failure too, so after a raised code the caller's handle is overwritten with the
    // empty one and not left on an earlier pattern.
    if (out) *out = made;
    return code;
  }
  // The holder belongs to the caller so that the returned pointer is not taken from a handle that
  // ends with this call; keep the holder alive as long as the pointer is used.
  MadePattern* Made(CosObj pattern, Resource<MadePattern>& holder) {
    EXPECT_EQ(RaisedBy([&] { holder = Resource<MadePattern>(pattern, machine_.get()); }), 0u);
    return MadePattern::Of(holder);
  }
  static std::string ListTrace(TesselContainer list) {
    const char* trace = GrafonTestDisplayListTrace(list);
    // Building a std::string from a null pointer is undefined, so a list without a trace becomes
    // an empty string and the searches in it simply fail.
    return trace ? trace : "";
  }
};

TEST_F(PatternTest, RefusedDictionariesRaiseTheirCodes) {
  Idle();
  struct Case {
    const char* what;
    CosObj pattern;
    ASErrorCode code;
  } cases[] = {
      {"XStep 0", Tiling({{"XStep", "0"}}), 0x20070034},
      {"no YStep", Tiling({{"YStep", ""}}), 0x20070034},
      {"PaintType 3", Tiling({{"PaintType", "3"}}), 0x20070034},
      {"TilingType 4", Tiling({{"TilingType", "4"}}), 0x20070034},
      {"no BBox", Tiling({{"BBox", ""}}), 0x20070034},
      {"PatternType 3", Tiling({{"PatternType", "3"}}), 0x20070034},
      {"Type /Foo", Tiling({{"Type", "/Foo"}}), 0x20070002},
      {"singular tiling Matrix", Tiling({{"Matrix", "[1 2 2 4 0 0]"}}), 0x20070034},
      {"singular shading Matrix", ShadingPattern(), 0},
      {"a tiling pattern that is no stream", Parse("<< /PatternType 1 >>"), 0x20070034},
      {"a shading pattern without a shading", Indirect({{"PatternType", "2"}}), 0x2007003E},
  };
  // The index is the position of the "singular shading Matrix" row; adding or moving rows above it
  // means changing it here and in the next statement. The matrix is singular because 1 * 4 - 2 * 2
  // = 0. The same matrix gives 0x20070034 on a tiling pattern but 0x20070002 on a shading pattern.
  CosDictPutByString(cases[8].pattern, "Matrix", Parse("[1 2 2 4 0 0]"));
  cases[8].code = 0x20070002;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BuildPrototype(c.pattern), c.code);
  }
  // The same dictionaries are fine once mended.
  EXPECT_EQ(BuildPrototype(Tiling()), 0u);
  EXPECT_EQ(BuildPrototype(ShadingPattern()), 0u);
}

TEST_F(PatternTest, APatternContainingItselfIsRefusedBeforeItsCellRuns) {
  Idle();
  // The cell names a graphics state that does not exist: running it would report 0x2007003A.
  const std::string cell = "/Missing gs 0 0 5 5 re f";
  const CosObj direct = Tiling({}, cell);
  SetResources(direct, ResourcesWith({{"P0", direct}}));

  // The cycle here goes through another resource category: the pattern's XObject F0 is a form
  // whose own Pattern resources name the pattern again. A check that followed Pattern entries
  // alone would miss it.
  const CosObj viaForm = Tiling({}, cell);
  const CosObj form = StreamObj("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>", "");
  CosDictPutByString(CosStreamDict(form), "Resources", ResourcesWith({{"P0", viaForm}}));
  const CosObj formResources = Parse("<< /XObject << >> >>");
  CosDictPutByString(CosDictGetByString(formResources, "XObject"), "F0", form);
  SetResources(viaForm, formResources);

  const CosObj a = Tiling({}, cell);
  const CosObj b = Tiling({}, cell);
  SetResources(a, ResourcesWith({{"B", b}}));
  SetResources(b, ResourcesWith({{"A", a}}));

  for (const auto& [what, pattern] : std::vector<std::pair<const char*, CosObj>>{
           {"directly", direct}, {"through a form", viaForm}, {"A to B to A", a}}) {
    SCOPED_TRACE(what);
    // Cleared for each pattern, so an entry found afterwards can only come from this build and
    // shows that its cell was run.
    errors.clear();
    EXPECT_EQ(BuildPrototype(pattern), 0x2007000Fu);
    EXPECT_TRUE(PatternIsRecursive(pattern));
    EXPECT_EQ(errors, std::vector<ASErrorCode>{}) << "the cell ran";
  }
  // The probe works: a pattern that only uses another one runs its cell.
  const CosObj plain = Tiling({}, cell);
  SetResources(plain, ResourcesWith({{"Other", Tiling()}}));
  EXPECT_FALSE(PatternIsRecursive(plain));
  errors.clear();
  EXPECT_EQ(BuildPrototype(plain), 0u);
  // Shows that the empty lists above mean something: the same cell, once run, reports exactly one
  // missing graphics state, and the build still returns 0 because the error procedure answers 1.
  EXPECT_EQ(errors, std::vector<ASErrorCode>{0x2007003A});
}

TEST_F(PatternTest, ALongChainOfPatternsStopsAtItsNestingLimit) {
  Idle();
  // Each cell paints with the next pattern, the last one with plain colour; a chain of 32 nests
  // as deep as the limit allows, one of 33 goes past it.
  std::vector<CosObj> chain;
  // Makes 33 patterns, indexes 0 to 32. Only the last paints with plain colour; each of the others
  // selects /N, which the next loop binds to its successor.
  for (int i = 0; i < 33; ++i)
    chain.push_back(Tiling({}, i == 32 ? "0 0 1 1 re f" : "/Pattern cs /N scn 0 0 1 1 re f"));
  for (size_t i = 0; i + 1 < chain.size(); ++i)
    SetResources(chain[i], ResourcesWith({{"N", chain[i + 1]}}));
  // Starting at index 1 leaves 32 patterns, starting at index 0 gives 33. The longer chain is
  // refused even though its tail has just been built successfully, and with the same code as a
  // pattern that contains itself.
  EXPECT_EQ(BuildPrototype(chain[1]), 0u);
  EXPECT_EQ(BuildPrototype(chain[0]), 0x2007000Fu);
}

// Producers leave Resources out of cells that name nothing; such a cell draws with none, and a
// name it does use is missing as in any content.
TEST_F(PatternTest, ACellWithoutResourcesIsRecordedAsOneWithNone) {
  Idle();
  // The second cell draws first and then uses a missing name. The error goes to Idle's procedure,
  // so the build still returns 0 and the rectangle must be in the recording.
  for (const char* cell : {"0 0 5 5 re f", "0 0 5 5 re f /Missing gs"}) {
    SCOPED_TRACE(cell);
    Resource<TilingPatternPrototype> handle;
    ASSERT_EQ(BuildPrototype(Tiling({{"Resources", ""}}, cell), &handle), 0u);
    const auto* tiling = dynamic_cast<TilingPatternPrototype*>(ASPatternPrototype::Of(handle));
    ASSERT_NE(tiling, nullptr);
    const std::string trace = ListTrace(tiling->cell.Get());
    EXPECT_NE(trace.find("Rect 0 0 5 5"), std::string::npos) << trace;
  }
}

TEST_F(PatternTest, CellsAreRecordedOnceWithColourOnlyWhenColoured) {
  Idle();
  // Both cells ask for red with rg. With PaintType 1 the colour is recorded as a SetColorServer;
  // with PaintType 2 it must be absent, since the paint comes from outside the cell, while the
  // rectangle is recorded either way.
  for (const char* paintType : {"1", "2"}) {
    SCOPED_TRACE(paintType);
    Resource<TilingPatternPrototype> handle;
    ASSERT_EQ(BuildPrototype(Tiling({{"PaintType", paintType}}, "1 0 0 rg 0 0 5 5 re f"), &handle),
              0u);
    const auto* tiling = dynamic_cast<TilingPatternPrototype*>(ASPatternPrototype::Of(handle));
    ASSERT_NE(tiling, nullptr);
    const std::string trace = ListTrace(tiling->cell.Get());
    EXPECT_NE(trace.find("Rect 0 0 5 5"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("SetColorServer") != std::string::npos, paintType[0] == '1') << trace;
    EXPECT_EQ(tiling->paintCode, paintType[0] == '1' ? 0x1000u : 0x2000u);
  }
}

TEST_F(PatternTest, MakingClipsToTheBoxAndPlaysTheCellBetweenSaveAndRestore) {
  Idle();
  // The flags combine paint and tiling type: PaintType 1 or 2 gives 0x1000 or 0x2000, and
  // TilingType 1, 2 or 3 gives 0x100, 0x200 or 0x400, so 2 with 3 is 0x2400. The rectangles are
  // traced as edges, not sizes: the box [10 10 -5 0] is put in order and appears as -5 0 10 10.
  // The enormous box is expected as the unit square.
  struct Case {
    Entries entries;
    intptr_t flags;
    const char* rect;
  } cases[] = {
      {{}, 0x1100, "Rect 0 0 10 10"},
      {{{"PaintType", "2"}, {"TilingType", "3"}, {"BBox", "[10 10 -5 0]"}},
       0x2400,
       "Rect -5 0 10 10"},
      {{{"TilingType", "2"},
        {"BBox",
         "[-1000000000000000000000000000000.0 -1000000000000000000000000000000.0 "
         "1000000000000000000000000000000.0 1000000000000000000000000000000.0]"}},
       0x1200,
       "Rect 0 0 1 1"},
  };
  // Carried across the cases, so each made pattern needs a serial above the one before it, and the
  // first needs one above zero.
  intptr_t lastSerial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rect);
    Resource<MadePattern> holder;
    const MadePattern* made = Made(Tiling(c.entries), holder);
    ASSERT_NE(made, nullptr);
    const GrafonPatternGeometry* geometry = GrafonTestPatternGeometry(made->server.Get());
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->flags, c.flags);
    EXPECT_EQ(std::vector<float>(geometry->steps, geometry->steps + 2),
              (std::vector<float>{10, 10}));
    EXPECT_GT(geometry->serial, lastSerial) << "serials grow";
    lastSerial = geometry->serial;
    // After the port's default rendering parameters.
    const std::string trace = From(ListTrace(GrafonTestPatternPort(made->server.Get())), "NewPath");
    const std::string head = std::string("NewPath\n") + c.rect + "\nClip\nGSave\n";
    EXPECT_EQ(trace.substr(0, head.size()), head) << trace;
    EXPECT_NE(trace.find("Rect 0 0 5 5\n"), std::string::npos) << trace;
    EXPECT_LT(trace.find("GSave"), trace.find("Rect 0 0 5 5\n"));
    // "GRestore\n" is nine characters long, so this checks that the restore is the last thing
    // recorded and closes the GSave that precedes the cell.
    EXPECT_EQ(trace.substr(trace.size() - 9), "GRestore\n") << trace;
  }
}

TEST_F(PatternTest, SerialsComeFromTheThreadsResourceCounter) {
  Idle();
  // Read before anything takes a serial, since the checks are relative to it: with the counter at
  // 7, the direct call returns 8 and the prototype built next gets 9. Another serial taken in
  // between would shift the last number.
  const ASUns32 before = ASThreadContextOrRaise().psResourceCounter;
  EXPECT_EQ(IENextPatternSerial(), before + 1);
  EXPECT_EQ(ASThreadContextOrRaise().psResourceCounter, before + 1);
  Resource<TilingPatternPrototype> handle;
  ASSERT_EQ(BuildPrototype(Tiling(), &handle), 0u);
  EXPECT_EQ(ASPatternPrototype::Of(handle)->serial, before + 2);
}

TEST_F(PatternTest, MadeStatesDropTransparencyAndShadingStatesKeepTheirBlendMode) {
  const CosObj tiling = Tiling();
  const CosObj shading = ShadingPattern();
  CosDictPutByString(shading, "ExtGState", Parse("<< /BM /Multiply /LW 3 >>"));
  ASSERT_EQ(MakeWith("/GS0 gs q",
                     ResourcesWith({{"P0", tiling}, {"Sh0", shading}},
                                   {{"ExtGState", "<< /GS0 << /ca 0.5 /BM /Multiply >> >>"}})),
            0u);
  // Both are made at the q, under the state the gs set.
  bool probed = false;
  // Assertions inside the lambda only leave the lambda. The probed flag covers the other gap: if
  // the hook were never called, none of the checks in it would run and the test would pass
  // unnoticed.
  onSave = [&](IPMachine* m) {
    probed = true;
    const IEGStateRec& machineState = *m->gstate.get();
    ASSERT_EQ(machineState.fillColor.alpha, 0.5f);
    ASSERT_EQ(machineState.blendModes[0], A("Multiply"));
    // Kept from before the shading pattern is built, because its ExtGState sets a line width of 3
    // and the last checks need to see that this did not reach the machine's state.
    const float width = machineState.lineWidth;

    Resource<MadePattern> holder;
    ASSERT_EQ(RaisedBy([&] { holder = Resource<MadePattern>(tiling, m); }), 0u);
    const IEGStateRec& state = *MadePattern::Of(holder)->state.get();
    for (ASAtom mode : state.blendModes) EXPECT_EQ(mode, ASAtomNull);
    EXPECT_EQ(state.fillColor.alpha, 1.0f);
    EXPECT_EQ(state.strokeColor.alpha, 1.0f);
    EXPECT_FALSE(state.softMask);

    Resource<TilingPatternPrototype> handle;
    ASSERT_EQ(RaisedBy([&] { handle = Resource<TilingPatternPrototype>(shading, m); }), 0u);
    // Filled by GetPatternGState with the state the shading pattern carries: its own ExtGState
    // entries show in it, Multiply and width 3, unlike the made tiling state above, where the
    // blend modes are cleared.
    SmartPointer<IEGStateRec> own;
    ASPatternPrototype::Of(handle)->GetPatternGState(own);
    ASSERT_TRUE(own.get());
    EXPECT_EQ(own->blendModes[0], A("Multiply"));
    EXPECT_EQ(own->lineWidth, 3.0f);
    // The machine's own state is as it was.
    EXPECT_EQ(m->gstate->lineWidth, width);
    EXPECT_EQ(m->gstate->fillColor.alpha, 0.5f);
  };
  ASSERT_EQ(RunFailure(), 0u);
  EXPECT_TRUE(probed);
}

TEST_F(PatternTest, ShadingPatternBoxIsTheServersAreaWithinTheDeviceClip) {
  Idle();
  // Areas as the print port's reader gives them: unbounded for an extended axial shading, the
  // box of both circles for a radial one without extension.
  IPSetShadingServerBounds([](const CTesselContainerRef& server) {
    const GrafonShadingRecord* r = GrafonTestShadingRecord(server.Get());
    if (!r || r->type != 6) return ASRealRect{-1e30f, -1e30f, 1e30f, 1e30f};
    const float* c = r->gradient.coords;
    return ASRealRect{std::min(c[0] - c[2], c[3] - c[5]), std::min(c[1] - c[2], c[4] - c[5]),
                      std::max(c[0] + c[2], c[3] + c[5]), std::max(c[1] + c[2], c[4] + c[5])};
  });
  machine_->gstate->deviceClipBounds = {0, 0, 200, 200};
  const CosObj axial = ShadingPattern();
  CosDictPutByString(axial, "Matrix", Parse("[1 0 0 1 100 0]"));
  const CosObj radial = ShadingPattern(
      "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 50 0 50 50 40] /Function << "
      "/FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>");
  // The axial area has no bounds, so its box is the 200 x 200 clip taken back through the pattern
  // matrix: a shift of 100 in x turns 0..200 into -100..100 and leaves y alone. The radial box
  // lies inside the clip and stays 10 to 90.
  for (const auto& [pattern, box] : std::vector<std::pair<CosObj, std::vector<float>>>{
           {axial, {-100, 0, 100, 200}}, {radial, {10, 10, 90, 90}}}) {
    Resource<TilingPatternPrototype> handle;
    ASSERT_EQ(BuildPrototype(pattern, &handle), 0u);
    const ASPatternPrototype* p = ASPatternPrototype::Of(handle);
    EXPECT_EQ(std::vector<float>(p->bbox, p->bbox + 4), box);
  }
}

TEST_F(PatternTest, ScnSendsTheMadeServerWithThePatternMatrixInUserSpace) {
  // Made when the page starts, under the identity CTM; painted with after a cm.
  ASSERT_EQ(MakeWith("1 0 0 1 5 5 cm /Pattern cs /P0 scn 0 0 1 1 re f q",
                     ResourcesWith({{"P0", Tiling({{"Matrix", "[2 0 0 2 10 10]"}})}})),
            0u);
  std::vector<float> at, t;
  onSave = [&](IPMachine* m) {
    const MadePattern* made = MadePattern::Of(m->gstate->fillColor.pattern);
    ASSERT_NE(made, nullptr);
    at = {made->ctm.a, made->ctm.b, made->ctm.c, made->ctm.d, made->ctm.h, made->ctm.v};
    // Relates the pattern matrix to the CTM at painting time: the pattern was made under the
    // identity with an offset of 10, the cm has since moved user space by 5, so the offset left is
    // 10 - 5 = 5 and the scale of 2 is unchanged.
    const ASRealMatrix user = IEPatternUserMatrix(*made, m->gstate->ctm);
    t = {user.a, user.b, user.c, user.d, user.h, user.v};
  };
  ASSERT_EQ(RunFailure(), 0u);
  EXPECT_NE(Calls().find("SetColorServer object matrix"), std::string::npos) << Calls();
  EXPECT_EQ(at, (std::vector<float>{1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(t, (std::vector<float>{2, 0, 0, 2, 5, 5}));

  // A coloured pattern takes no components.
  ASSERT_EQ(MakeWith("/Pattern cs 1 /P0 scn", ResourcesWith({{"P0", Tiling()}})), 0u);
  // The operand 1 before the name is one too many, and the run reports it instead of ignoring it.
  EXPECT_EQ(RunFailure(), 0x2007002Bu);
}

TEST_F(PatternTest, UncolouredPatternsPaintInTheUnderlyingColour) {
  const CosObj pattern = Tiling({{"PaintType", "2"}});
  ASSERT_EQ(MakeWith("/CS0 cs 0 1 0 /P0 scn 0 0 1 1 re f",
                     ResourcesWith({{"P0", pattern}},
                                   {{"ColorSpace", "<< /CS0 [/Pattern /DeviceRGB] >>"}})),
            0u);
  ASSERT_EQ(RunFailure(), 0u);
  // The three operands before /P0 are the colour in the underlying DeviceRGB, so they must arrive
  // as the pattern's paint values. The flags 0x2100 are PaintType 2 with TilingType 1.
  const GrafonPatternMade last = GrafonTestLastPattern();
  EXPECT_EQ(last.paintValues, (std::vector<float>{0, 1, 0}));
  EXPECT_EQ(last.geometry.flags, 0x2100);
  EXPECT_TRUE(last.hasPort);
  EXPECT_NE(Calls().find("SetColorServer object matrix"), std::string::npos) << Calls();
  // Without an underlying space there is no colour to paint it in.
  ASSERT_EQ(MakeWith("/Pattern cs /P0 scn", ResourcesWith({{"P0", pattern}})), 0u);
  EXPECT_EQ(RunFailure(), 0x20070037u);
}

TEST_F(PatternTest, PrintingTakesOverprintFromThePatternsOwnState) {
  for (const char* op : {"true", "false"}) {
    SCOPED_TRACE(op);
    const CosObj shading = ShadingPattern();
    CosDictPutByString(shading, "ExtGState", Parse(std::string("<< /op ") + op + " >>"));
    // The colour itself says the opposite.
    const std::string flip = op[0] == 't' ? "false" : "true";
    ASSERT_EQ(MakeWith("/GS0 gs /Pattern cs /P0 scn 0 0 9 9 re f",
                       ResourcesWith({{"P0", shading}},
                                     {{"ExtGState", "<< /GS0 << /op " + flip + " >> >>"}})),
              0u);
    machine_->printMode = 1;
    ASSERT_EQ(RunFailure(), 0u);
    const std::string calls = Calls();
    // Earlier SetOverPrint calls may belong to the page's own state, so only the last one counts,
    // cut at its line end. If there were none, rfind would give npos and substr would throw, which
    // also fails the test.
    const std::string last = calls.substr(calls.rfind("SetOverPrint"));
    EXPECT_EQ(last.substr(0, last.find('\n')), op[0] == 't' ? "SetOverPrint 1" : "SetOverPrint 0")
        << calls;
  }
}

TEST_F(PatternTest, PaintCopiesKeepTheCellAndTakeTheReplacementPaint) {
  Idle();
  Resource<MadePattern> holder;
  const MadePattern* made = Made(Tiling(), holder);
  ASSERT_NE(made, nullptr);
  CTesselContainerRef rgb;
  rgb.InitNewGrafonBaseColorSpace(1, false, false, false, false, false);
  const float red[3] = {1, 0, 0};
  CTesselContainerRef paint;
  paint.InitNewGrafonConstantServer(rgb, red);
  CTesselContainerRef copy;
  ASSERT_EQ(RaisedBy([&] { GrafonPaintCopy(copy, made->server, paint, 1); }), 0u);
  ASSERT_FALSE(copy.Empty());
  EXPECT_NE(copy.Get(), made->server.Get());
  // The copy is a new server on the same recorded port, with the same serial and flags; only the
  // paint differs. The cell is therefore not recorded a second time.
  EXPECT_EQ(GrafonTestPatternPort(copy.Get()), GrafonTestPatternPort(made->server.Get()));
  EXPECT_EQ(GrafonTestPatternPaint(copy.Get()), paint.Get());
  const GrafonPatternGeometry* from = GrafonTestPatternGeometry(made->server.Get());
  const GrafonPatternGeometry* to = GrafonTestPatternGeometry(copy.Get());
  ASSERT_NE(to, nullptr);
  EXPECT_EQ(to->serial, from->serial);
  EXPECT_EQ(to->flags, from->flags);
  EXPECT_EQ(to->paintCount, 1);
  // A copy of the copy without replacement keeps the paint it has.
  CTesselContainerRef again;
  // An empty container with a count of 0 means no replacement, so the red paint given to the first
  // copy carries over.
  GrafonPaintCopy(again, copy, CTesselContainerRef(), 0);
  EXPECT_EQ(GrafonTestPatternPaint(again.Get()), paint.Get());
  // A constant server is no kind that copies.
  CTesselContainerRef none;
  // Here the constant server is the source, not the paint. The call raises and leaves the
  // destination empty.
  EXPECT_EQ(RaisedBy([&] { GrafonPaintCopy(none, paint, CTesselContainerRef(), 0); }), 0x2007003Eu);
  EXPECT_TRUE(none.Empty());
}

}  // namespace
