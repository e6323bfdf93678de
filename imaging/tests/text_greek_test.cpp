// Greeking of small text on raster ports, the pending text clip list, the colours a text-show
// request captures and the outermost parser of a machine.
#include <cstring>
#include <string>
#include <vector>

#include "frame/binder/tessel_error.h"
#include "imaging/ie_res_cache.h"
#include "imaging/tests/text_layout_env.h"

namespace {

using GreekTest = TextRunTest;

// With this as the text matrix, a run's rectangle reaches the trace in the same numbers the
// machine computed. The tests put their inputs straight into the machine's graphics state and the
// drawing record, where numberA is the greeking threshold and valueC the scale, then check return
// values and the port's trace.
constexpr ASRealMatrix kIdentity{1, 0, 0, 1, 0, 0};
// The height of 2 differs from the 1.5 high box below, so the trace shows which of the two set the
// height of the grey rectangle.
const float kBounds[4] = {0, 0, 100, 2};

// A box 1.5 high: (left 0, top 1, right 1, bottom -0.5).
void SetBoxHeightOneAndAHalf(PDFont font) {
  // Coordinates are 16.16 fixed point: 0x10000 is 1 and -0x8000 is -32768 / 65536 = -0.5, so the
  // height is 1 - (-0.5) = 1.5.
  const ASFixedRect box{0, 0x10000, 0x10000, -0x8000};
  PDFontSetBBox(font, &box);
}

// The size is the length of the box's height vector after both matrices, times the scale. In the
// second case 2 * 10 * 2 * 1 = 40. In the rotated case the vector (0, 2) becomes (-20, 0), whose
// length 20 times 0.5 gives 10, so reading only the y extent would yield 0. The translations in
// the first two cases must have no effect.
TEST_F(GreekTest, GlyphDeviceSizeIsTheBoxHeightThroughBothMatricesAndTheScale) {
  Open({kFontDefaultBox});
  PDFont font = UseFont(10);
  ASSERT_TRUE(font);
  struct Case {
    ASRealMatrix matrix;
    ASRealMatrix ctm;
    float scale;
    float size;
  } cases[] = {
      {{10, 0, 0, 10, 5, 5}, kIdentity, 1, 20},  // box (0, 1.5, 1, -0.5) is 2 high
      {{10, 0, 0, 10, 0, 0}, {2, 0, 0, 2, 9, 9}, 1, 40},
      {{0, 10, -10, 0, 0, 0}, kIdentity, 0.5f, 10},  // rotated text
  };
  for (const Case& c : cases) {
    machine_->gstate->ctm = c.ctm;
    drawing_->valueC = c.scale;
    EXPECT_NEAR(machine_->GlyphDeviceSize(c.matrix, font), c.size, 1e-4f);
  }
}

TEST_F(GreekTest, ThresholdAtOrAboveTheSizeGreeksOutsideClippingModes) {
  Open({kFontDefaultBox});
  PDFont font = UseFont(10);
  drawing_->valueC = 1;
  const ASRealMatrix m{10, 0, 0, 10, 0, 0};  // device size 20
  struct Case {
    float threshold;
    ASInt16 mode;
    bool greeks;
  } cases[] = {{20, 0, true},   {19.9f, 0, false}, {0, 0, false},   {100, 1, true},
               {100, 2, true},  {100, 3, true},    {100, 4, false}, {100, 5, false},
               {100, 6, false}, {100, 7, false}};
  for (const Case& c : cases) {
    drawing_->numberA = c.threshold;
    machine_->gstate->textRenderMode = c.mode;
    EXPECT_EQ(machine_->ShouldGreekText(m, font) != 0, c.greeks)
        << "threshold " << c.threshold << " mode " << c.mode;
  }
}

TEST_F(GreekTest, GreekedHorizontalRunFillsItsAdvanceWithGrey) {
  Open({kFontDefaultBox});
  PDFont font = UseFont(10);
  // Under the identity matrix the device size is now 1.5, well below the threshold of 100.
  SetBoxHeightOneAndAHalf(font);
  drawing_->numberA = 100;
  drawing_->valueC = 1;
  const ASUns8 codes[] = {'A', 'B'};
  // Taken before the run so that the closing comparison catches any port object the fill leaves
  // behind.
  const int32_t live = GrafonAuditLiveObjects();
  // Recording has to be on before the run, and the colours are taken before it is switched off
  // again.
  GrafonTestRecordColors(true);
  EXPECT_EQ(machine_->GreekTextRun(kIdentity, font, kBounds, 100, codes, 2), 1);
  EXPECT_EQ(GrafonTestTakeColors(port_.Get()), std::vector<std::string>{"0 0.5"});  // grey 0.5
  GrafonTestRecordColors(false);
  // The rectangle is the advance of 100 by the box height of 1.5. The matrix, path and colour all
  // lie between GSave and GRestore, so the port's own state is unchanged afterwards.
  EXPECT_EQ(Trace(port_),
            "GSave\nConcat 1 0 0 1 0 0\nNewPath\nRect 0 0 100 1.5\n"
            "SetColorServer object none 0\nFill\nGRestore\n");
  // The grey space and server were made for the fill and are gone with it.
  EXPECT_EQ(GrafonAuditLiveObjects(), live);
}

TEST_F(GreekTest, GreyComesFromAConstantServerOnAOneComponentSpace) {
  Open({kFontDefaultBox});
  PDFont font = UseFont(10);
  drawing_->numberA = 100;
  drawing_->valueC = 1;
  // Without the constant server the port is given no colour at all.
  GrafonTestFailMember("NewConstantServer");
  // The run still returns 1 and still fills when the server cannot be made. Null codes with a
  // count of 0 do not stop greeking either.
  EXPECT_EQ(machine_->GreekTextRun(kIdentity, font, kBounds, 10, nullptr, 0), 1);
  // The hook is cleared at once so the forced failure cannot reach later calls.
  GrafonTestClearHooks();
  EXPECT_NE(Trace(port_).find("SetColorServer none none 0\n"), std::string::npos) << Trace(port_);
}

// A vertical run advances along y, so its rectangle is 50 long, the advance passed in, and
// straddles the origin in x. With a box 1 wide, w is 2 and the rectangle runs from -1 to 1.
TEST_F(GreekTest, GreekedVerticalRunIsCentredAcrossTheColumn) {
  Open({Type0Font("Identity-V", 11), kCidFont});
  PDFont font = UseFont(10);
  ASSERT_TRUE(font);
  // A font in horizontal mode would take the other branch and make the expected rectangle
  // meaningless.
  ASSERT_EQ(PDFontGetWMode(font), 1);
  drawing_->numberA = 1000;
  drawing_->valueC = 1;
  machine_->gstate->ctm = {2, 0, 0, 2, 0, 0};
  const ASRealRect box = PDFontGetRealBBox(font);
  const float w = 2 * (box.x1 - box.x0);
  const ASRealMatrix m{0.5f, 0, 0, 0.5f, 3, 4};
  EXPECT_EQ(machine_->GreekTextRun(m, font, kBounds, 50, nullptr, 0), 1);
  char rect[96];
  // Built from the font's real box rather than fixed numbers, and printed with %g to match the
  // trace's number format.
  std::snprintf(rect, sizeof rect, "Rect %g 0 %g 50\n", static_cast<double>(-0.5f * w),
                static_cast<double>(0.5f * w));
  EXPECT_NE(Trace(port_).find(std::string("Concat 0.5 0 0 0.5 3 4\nNewPath\n") + rect),
            std::string::npos)
      << Trace(port_);
}

// A result of 0 means the run was not greeked. The lone space is the exception: it returns 1, as
// dealt with, although nothing is painted.
TEST_F(GreekTest, RunsThatAreNotGreekedTouchNoPort) {
  Open({kFontDefaultBox});
  PDFont font = UseFont(10);
  const ASUns8 space[] = {' '};
  const ASUns8 ab[] = {'A', 'B'};
  struct Case {
    const char* what;
    int32_t portType;
    int32_t flags;
    ASInt16 depth;
    const ASUns8* codes;
    ASUns16 count;
    ASUns16 result;
  } cases[] = {
      {"lone space", 2, kGrafonPortRecording | kGrafonPortRaster, 0, space, 1, 1},
      {"print port 1", 1, kGrafonPortRecording | kGrafonPortRaster, 0, ab, 2, 0},
      {"print port 6", 6, kGrafonPortRecording | kGrafonPortRaster, 0, ab, 2, 0},
      {"not a raster port", 2, kGrafonPortRecording, 0, ab, 2, 0},
      {"inside a glyph procedure", 2, kGrafonPortRecording | kGrafonPortRaster, 2, ab, 2, 0},
  };
  for (const Case& c : cases) {
    UsePort(c.portType, c.flags);
    drawing_->numberA = 100;
    drawing_->valueC = 1;
    // Depth 2 stands for text shown inside a glyph procedure, which is refused, while depth 1
    // below is accepted.
    machine_->gstate->textObjectDepth = c.depth;
    EXPECT_EQ(machine_->GreekTextRun(kIdentity, font, kBounds, 10, c.codes, c.count), c.result)
        << c.what;
    EXPECT_EQ(Trace(port_), "") << c.what;
  }
  // One level of text object is page text: greeked.
  UsePort(2);
  machine_->gstate->textObjectDepth = 1;
  EXPECT_EQ(machine_->GreekTextRun(kIdentity, font, kBounds, 10, ab, 2), 1);
  EXPECT_NE(Trace(port_), "");
}

// Each clipping run appends one 72 byte entry that copies the text state current at that moment.
TEST_F(GreekTest, ClippingRunsQueueOneEntryEachWithTheTextState) {
  Open({kFontAB, kFontABDescriptor});
  UseFont(10, 12);
  ASArray* list = IETextClipListNew();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->elementSize, 72u);
  EXPECT_EQ(list->capacity, 4u);
  EXPECT_EQ(list->growth, 32u);
  machine_->textRecords = list;
  IEGStateRec& g = *machine_->gstate.get();
  g.charSpacing = 1;
  g.wordSpacing = 2;
  g.horizontalScaling = 0.5f;
  const ASRealMatrix first{12, 0, 0, 12, 72, 700};
  const ASRealMatrix second{6, 0, 0, 12, 100, 650};
  ASSERT_EQ(RaisedBy([&] {
              // The third argument is an array position and counts only when the second is
              // nonzero. The 999 here must therefore be dropped, leaving the array reference at 0,
              // while the 120 in the next call is kept.
              machine_->AddPendingTextClip(40, 0, 999, first);
              machine_->AddPendingTextClip(80, 1, 120, second);
            }),
            0u);
  // This is a flag, not a count: it is 1 after two entries.
  EXPECT_EQ(g.textClipPending, 1);
  ASSERT_EQ(list->count, 2u);
  IETextClipEntry e[2];
  // The list stores raw bytes, so this copy is right only while IETextClipEntry matches the
  // element size of 72 checked above.
  std::memcpy(e, list->data, sizeof e);
  EXPECT_EQ(e[0].record.slot, 12);
  EXPECT_EQ(e[0].record.position, 40);
  EXPECT_EQ(e[0].isArray, 0);
  EXPECT_EQ(e[0].array.slot, 0);  // strings carry no array
  EXPECT_EQ(e[0].array.position, 0);
  EXPECT_EQ(e[1].isArray, 1);
  EXPECT_EQ(e[1].array.slot, 12);
  EXPECT_EQ(e[1].array.position, 120);
  for (const IETextClipEntry& entry : e) {
    EXPECT_EQ(entry.strings.slot, 8);
    EXPECT_EQ(entry.strings.position, 0);
    EXPECT_EQ(entry.fontIndex, g.font);
    EXPECT_EQ(entry.charSpacing, 1);
    EXPECT_EQ(entry.wordSpacing, 2);
    EXPECT_EQ(entry.fontSize, 12);
    EXPECT_EQ(entry.horizontalScaling, 0.5f);
  }
  EXPECT_TRUE(ASRealMatrixEqual(&e[0].matrix, &first));
  EXPECT_TRUE(ASRealMatrixEqual(&e[1].matrix, &second));
  // The list grows past its first room.
  ASSERT_EQ(RaisedBy([&] {
              // Two entries plus five make seven, past the initial capacity of 4, so the list must
              // grow during this loop.
              for (int i = 0; i < 5; ++i) machine_->AddPendingTextClip(i, 0, 0, first);
            }),
            0u);
  EXPECT_EQ(list->count, 7u);
  // The data pointer is read again because growing may move the storage. Index 6 is the last
  // entry, added with i = 4, at byte offset 432.
  std::memcpy(e, list->data + 72 * 6, sizeof e[0]);
  EXPECT_EQ(e[0].record.position, 4);
  // The machine lets go of the list before it is destroyed, so it never holds a dangling pointer.
  machine_->textRecords = nullptr;
  ASArrayDestroy(list);
}

TEST_F(GreekTest, ShowColorsCaptureTheStateAndReleaseStrokeBeforeFill) {
  Open({kFontAB, kFontABDescriptor});
  std::vector<std::string> released;
  auto make = [&](const char* name, const char* category) {
    auto* res = new TestRes(CacheKey(Parse(std::string("[/") + name + "]"), A(category)));
    // Each resource logs its name on destruction, so the vector records both whether and in what
    // order they die. It is declared outside the inner scope because it must outlive them.
    res->onDestroy = [&released, name] { released.push_back(name); };
    return res;
  };
  {
    IETextShowColors colors;
    EXPECT_EQ(colors.error, 0u);
    EXPECT_FALSE(colors.fillColorSpace);
    EXPECT_FALSE(colors.strokePattern);
    IEGStateRec& g = *machine_->gstate.get();
    TestRes* fillSpace = make("fillSpace", "ColorSpace");
    TestRes* fillPattern = make("fillPattern", "M");
    TestRes* strokeSpace = make("strokeSpace", "ColorSpace");
    TestRes* strokePattern = make("strokePattern", "M");
    g.fillColor.colorSpace = Resource<ColorSpace>(fillSpace);
    g.fillColor.pattern = Resource<MadePattern>(fillPattern);
    g.strokeColor.colorSpace = Resource<ColorSpace>(strokeSpace);
    g.strokeColor.pattern = Resource<MadePattern>(strokePattern);
    // Drops the references made at creation; the holders in the graphics state keep the resources
    // alive from here.
    for (TestRes* r : {fillSpace, fillPattern, strokeSpace, strokePattern}) r->Release();

    for (int i = 0; i < kIEMaxColorComponents; ++i) {
      // Fill counts from 0 and stroke from 100, so swapped or shared components would show in the
      // comparison.
      g.fillColor.components[i] = static_cast<float>(i);
      g.strokeColor.components[i] = static_cast<float>(100 + i);
    }
    machine_->CaptureTextColors(&colors);

    EXPECT_EQ(colors.fillColorSpace.get(), fillSpace);
    EXPECT_EQ(colors.fillPattern.get(), fillPattern);
    EXPECT_EQ(colors.strokeColorSpace.get(), strokeSpace);
    EXPECT_EQ(colors.strokePattern.get(), strokePattern);
    EXPECT_EQ(std::memcmp(colors.fillColor, g.fillColor.components, 128), 0);
    EXPECT_EQ(std::memcmp(colors.strokeColor, g.strokeColor.components, 128), 0);
    // The request keeps its own references once the state and the cache let go.
    g.ResetColorsToGray();
    g.fillColor.pattern = Resource<MadePattern>();
    g.strokeColor.pattern = Resource<MadePattern>();
    // Reading each key through the raw pointer is valid only because the request still holds the
    // resources.
    for (TestRes* r : {fillSpace, fillPattern, strokeSpace, strokePattern})
      IEResCacheRemove(r->key);
    EXPECT_TRUE(released.empty());
  }
  // Leaving the scope destroyed the request, the last holder, which let go of stroke before fill
  // and, within each, the pattern before its colour space.
  EXPECT_EQ(released,
            (std::vector<std::string>{"strokePattern", "strokeSpace", "fillPattern", "fillSpace"}));
}

// The contexts are chained through previous: form, then glyph procedure, then page. The root is
// found by following that chain to its end, not by taking the current or the next outer parser.
TEST_F(GreekTest, RootParserIsThePagesFromAFormInsideAGlyphProcedure) {
  Open({kFontAB, kFontABDescriptor});
  const SmartPointer<IPParser> glyphs(
      new IPParser(PDDocGetCosDoc(doc_), PDDocGetResourcesRec(doc_), CosNewNull()));
  const SmartPointer<IPParser> form(
      new IPParser(PDDocGetCosDoc(doc_), PDDocGetResourcesRec(doc_), CosNewNull()));
  IPExecContext glyphContext;
  glyphContext.parserRef = glyphs;
  glyphContext.parser = glyphs.get();
  glyphContext.previous = context_.get();
  IPExecContext formContext;
  formContext.parserRef = form;
  formContext.parser = form.get();
  formContext.previous = &glyphContext;
  machine_->current = &formContext;
  EXPECT_EQ(machine_->GetRootParser().get(), parser_.get());
  // Puts the page context back before the two stack contexts go out of scope, and covers the case
  // where the current context is already the outermost.
  machine_->current = context_.get();
  EXPECT_EQ(machine_->GetRootParser().get(), parser_.get());
}

}  // namespace

namespace {

TEST_F(GreekTest, WrappersCallTheirProcedureAndNoteItsError) {
  Open({kFontDefaultBox});
  const CGrafonPortRef port(port_.Get());
  GrafonPortSetOptions(port, 0x40);
  // The option value 0x40 appears in decimal as 64.
  EXPECT_EQ(Trace(port_), "PortOptions 1 64\n");
  // The test port refuses a clip without a text list: its error object becomes the pending
  // error.
  ASSERT_FALSE(CoreHasPendingTesselError());
  GrafonPortTextClip(port, CTesselContainerRef(), 0, 0);
  EXPECT_TRUE(CoreHasPendingTesselError());
  // Taking the error clears the pending slot and hands over ownership, so it is released here. The
  // later check for no pending error depends on this.
  TesselErrorRelease(TesselTakePendingError());
  // Unbound holders do nothing.
  KVTextListAddText(CTesselContainerRef(), CTesselContainerRef());
  GrafonPortTextClip(CGrafonPortRef(), CTesselContainerRef(), 0, 0);
  EXPECT_EQ(PDPSPortGetRealError(CTesselContainerRef()), 0);
  float point[2] = {1, 2};
  // With no port bound the point must keep its value rather than be zeroed or mapped.
  GrafonRasterPortInverseMapPoint(CGrafonPortRef(), point);
  EXPECT_EQ(point[0], 1);
  EXPECT_FALSE(CoreHasPendingTesselError());
  IETextThreadSetup();
}

}  // namespace
