// Text run drawing against the recording port and the font-engine stand-in's text objects: what
// each show receives (mode, glyphs, binder codes), fill, stroke, the imitated stroke, glyph by
// glyph showing with its knockout groups, port failures after a show, Type 3 runs, queued
// clipping runs and the clip applied at the end of a text object.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fonts/model/engine/font_warnings.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/tests/glyph_run_env.h"
#include "imaging/tests/type3_env.h"
#include "imaging/text/ie_text_draw.h"
#include "platform/grafon/grafon_ports.h"
#include "support/core/as_warnings.h"
#include "test_support.h"

namespace {

constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const ASRealMatrix kMatrix{10, 0, 0, 10, 100, 200};

// What one Show or TextClip received.
struct Seen {
  std::string member;
  ASInt32 mode = 0;
  KernovaTestText text;
  // The default differs from an empty string on purpose: "<no binder>" means the text carries no
  // binder, while "" means it has a binder without codes.
  std::string codes = "<no binder>";
  std::vector<Seen> items;  // a clip's texts in list order
};

Seen Describe(TesselContainer object) {
  Seen seen;
  KernovaTestTextOf(object, &seen.text);
  CTesselContainerRef held(object);
  if (TextBinder* binder = IETextBinderOf(held)) {
    const IETextInstance* instance = binder->instance.get();
    seen.codes = instance && instance->codes
                     ? std::string(reinterpret_cast<const char*>(instance->codes),
                                   static_cast<size_t>(instance->codeCount))
                     : std::string();
  }
  return seen;
}

// Start prepares the port, the font and the render mode; StringRun or ArrayRun builds a request;
// Draw passes it to DrawTextRun. While a text is shown, the port calls Observe, which copies what
// it received into seen_. Runs in a clipping mode wait in machine_->textRecords until Flush
// applies them.
class TextDrawTest : public GlyphRunTest {
 protected:
  void SetUp() override {
    GlyphRunTest::SetUp();
    // Engine fonts are the fake query's business: none is built for the document's fonts.
    static const IEEngineFontProcs procs = {[](PDFont) -> ASInt32 { return 1; },
                                            [](const IPMachine*, PDFont) -> ASBool { return 0; }};
    IESetEngineFontProcs(&procs);
    GrafonTestObserveText(&TextDrawTest::Observe, this);
  }
  void TearDown() override {
    // The observer holds a pointer to this fixture, so it is removed before the fixture goes away.
    GrafonTestObserveText(nullptr, nullptr);
    IESetEngineFontProcs(nullptr);
    // Repeated here because a failed ASSERT can leave a test before it unregisters the handler
    // itself.
    ASExternalWarningHandlerUnregister(&Handler, nullptr);
    // Start created this array, so it is destroyed here. The pointer is then cleared so that
    // nothing later uses or destroys the array a second time.
    if (machine_ && machine_->textRecords) ASArrayDestroy(machine_->textRecords);
    if (machine_) machine_->textRecords = nullptr;
    // Checked once the requests and texts of the test are gone: a count above 0 means that a text
    // or its binder is still held somewhere.
    EXPECT_EQ(IETextBinderLiveCount(), 0);
    GlyphRunTest::TearDown();
  }

  // Static because the hook takes a plain function pointer; the fixture comes back through data.
  static void Observe(TesselContainer, const char* member, TesselContainer object, int32_t mode,
                      int32_t, void* data) {
    auto* self = static_cast<TextDrawTest*>(data);
    Seen seen = Describe(object);
    seen.member = member;
    seen.mode = mode;
    for (TesselContainer item : KernovaTestTextListItems(object))
      seen.items.push_back(Describe(item));
    // Runs before the show is recorded and while the port call is still in progress, so a test can
    // act on the live text, for example by adding to its warning collector.
    if (self->onShow_) self->onShow_(seen);
    self->seen_.push_back(std::move(seen));
  }
  // Does nothing; the tests only need some handler to be registered.
  static void Handler(ASUns32, ASUns32, void*, ASUns32, ASUns32, void*, void*) {}

  // The fonts A/B (object 10), a machine drawing into a raster recording port of the type, in
  // the render mode; glyph runs come from the fake query over a font of the engine stand-in.
  PDFont Start(ASInt32 portType, ASInt16 mode) {
    // The first call opens the document and creates the clip queue. Later calls in the same test
    // only switch the port and empty the queue, so a loop over cases can call Start repeatedly.
    if (!doc_) {
      Open({kFontAB, kFontABDescriptor}, portType, kGrafonPortRecording | kGrafonPortRaster);
      gFakeQuery.dict = EngineFont(kFontPath);
      machine_->textRecords = IETextClipListNew();
    } else {
      UsePort(portType);
      ASArraySetCount(machine_->textRecords, 0);
    }
    PDFont font = UseFont(10);
    context_->flags = kIPExecDraw;
    machine_->gstate->textRenderMode = mode;
    machine_->gstate->textClipPending = 0;
    // Cleared last, so that only shows made after Start are counted.
    seen_.clear();
    return font;
  }
  using Request = std::unique_ptr<IETextShowRequest>;
  // Stores the codes and a show record in the machine's object arrays. The request carries the
  // record both as an offset, which the clip queue keeps, and as a pointer.
  Request StringRun(PDFont font, const std::string& codes, const ASRealMatrix& matrix = kMatrix) {
    Request r = std::make_unique<IETextShowRequest>();
    r->font = font;
    r->matrix = matrix;
    r->recordOffset =
        static_cast<ASInt32>(AddShowRecord(AddString(codes), static_cast<ASUns16>(codes.size())));
    r->record = IEObjArrayData(machine_.get(), static_cast<ASUns32>(r->recordOffset));
    return r;
  }
  // Like StringRun, but the record refers to an element array, and its count is 0 because the
  // number of elements travels in the request.
  Request ArrayRun(PDFont font, const std::vector<TextElement>& elements) {
    const ASUns32 array = AddArray(elements);
    Request r = std::make_unique<IETextShowRequest>();
    r->font = font;
    r->matrix = kMatrix;
    r->isArray = 1;
    r->recordOffset = static_cast<ASInt32>(AddShowRecord(array, 0));
    r->record = IEObjArrayData(machine_.get(), static_cast<ASUns32>(r->recordOffset));
    r->elements = Elements(array);
    r->elementCount = ElementCount(array);
    return r;
  }

  struct Outcome {
    bool raised = false;
    ASErrorCode code = 0;
  };
  // RaisedBy alone cannot tell "nothing raised" from "raised with code 0", since both give 0. The
  // inner catch notes that something was thrown and passes it on. The port 5 case with KV code 7
  // needs this: it raises, yet its code is 0.
  template <class Body>
  Outcome Raises(Body&& body) {
    Outcome o;
    o.code = RaisedBy([&] {
      try {
        body();
      } catch (...) {
        o.raised = true;
        throw;
      }
    });
    return o;
  }
  Outcome Draw(const Request& r) {
    return Raises([&] { machine_->DrawTextRun(*r); });
  }
  Outcome Flush() {
    return Raises([&] { machine_->FlushTextClip(); });
  }
  std::vector<std::string> Shows() const {
    std::vector<std::string> out;
    for (const Seen& s : seen_) out.push_back(s.member + " " + std::to_string(s.mode));
    return out;
  }
  // The port calls of the text drawing, without the colour set-up.
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    std::string trace = Trace(port_);
    size_t at = 0;
    while (at < trace.size()) {
      size_t end = trace.find('\n', at);
      std::string line = trace.substr(at, end - at);
      // The last line may have no newline. The position then moves to the end of the trace, which
      // stops the loop.
      at = end == std::string::npos ? trace.size() : end + 1;
      // rfind with position 0 can only match at the start of the line, so this is a prefix test.
      if (line.rfind("SetColor", 0) == 0 || line.rfind("SetOverPrint", 0) == 0) continue;
      out.push_back(line);
    }
    return out;
  }
  ASInt32 PendingCount() const { return static_cast<ASInt32>(machine_->textRecords->count); }
  IETextClipEntry Pending(ASUns32 i) const {
    IETextClipEntry e;
    // The queue stores entries as raw bytes, so the entry is copied out instead of being used in
    // place.
    std::memcpy(&e, ASArrayAt(machine_->textRecords, i), sizeof e);
    return e;
  }

  std::vector<Seen> seen_;
  std::function<void(const Seen&)> onShow_;
};

TEST_F(TextDrawTest, FilledRunsShowOnceWithABinderOnPortsThatNeedTheText) {
  struct Case {
    ASInt32 port;
    bool option;    // the drawing context's text-show option
    bool external;  // a handler of kind 0x20 is registered
    ASInt32 mode;
    bool binder;
  };
  // Two results vary independently. The option adds 0x40 to the mode, so 1 becomes 0x41 on ports 6
  // and 2. The binder depends on the port instead: 1, 3 and 6 get one here, 2 gets none even with
  // the option, and 5 gets one only with the external handler registered.
  const Case cases[] = {
      {1, false, false, 1, true},  {3, false, false, 1, true}, {6, true, false, 0x41, true},
      {5, false, false, 1, false}, {5, false, true, 1, true},  {2, true, false, 0x41, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("port " + std::to_string(c.port) + (c.external ? " external" : ""));
    PDFont font = Start(c.port, 0);
    drawing_->numberB = c.option ? 1 : 0;
    if (c.external) ASExternalWarningHandlerRegister(&Handler, 0x20, nullptr);
    seen_.clear();
    auto r = StringRun(font, "AB");
    ASSERT_FALSE(Draw(r).raised);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].mode, c.mode);
    EXPECT_EQ(seen_[0].codes, c.binder ? "AB" : "<no binder>");
    ASSERT_EQ(seen_[0].text.glyphs.size(), 2u);
    EXPECT_EQ(seen_[0].text.glyphs[0].glyph, static_cast<uint32_t>('A'));
    EXPECT_NEAR(seen_[0].text.glyphs[0].h, 100, 1e-3);
    // A advances by 0.667 of the font size, so at size 10 B starts at 100 + 6.67.
    EXPECT_NEAR(seen_[0].text.glyphs[1].h, 106.67, 1e-2);
    EXPECT_EQ(seen_[0].text.kind, 0);
    EXPECT_NE(seen_[0].text.warningCollector, nullptr);
    EXPECT_EQ(seen_[0].text.warningMask, 15);
    EXPECT_EQ(PendingCount(), 0);
    // Unregistered inside the loop, otherwise the next case would also run with the handler.
    ASExternalWarningHandlerUnregister(&Handler, nullptr);
    // seen_ keeps copies and no references to the texts, so a finished drawing must leave no
    // binder alive.
    EXPECT_EQ(IETextBinderLiveCount(), 0);
  }
}

TEST_F(TextDrawTest, ABinderKeepsTheRunsAdvancesAliveWhileTheEngineHoldsTheText) {
  PDFont font = Start(1, 0);
  std::vector<CTesselContainerRef> kept;
  // Replaces the fixture's observer with one that keeps a reference to each text, as an engine
  // might after the show returns.
  GrafonTestObserveText(
      [](TesselContainer, const char*, TesselContainer text, int32_t, int32_t, void* data) {
        static_cast<std::vector<CTesselContainerRef>*>(data)->emplace_back(text);
      },
      &kept);
  auto r = StringRun(font, "AB");
  ASSERT_FALSE(Draw(r).raised);
  ASSERT_EQ(kept.size(), 1u);
  // The drawing is over: only the text's binder holds the laid-out run now.
  TextBinder* binder = IETextBinderOf(kept[0]);
  ASSERT_NE(binder, nullptr);
  ASSERT_EQ(binder->instance->codeCount, 2);
  // Advances are kept in units of the font size: 0.667 here is the 6.67 seen at size 10.
  EXPECT_NEAR(binder->instance->advances[0], 0.667, 1e-3);
  EXPECT_EQ(IETextBinderLiveCount(), 1);
  // Dropping the last reference to the text has to free its binder, and the live count shows that
  // it does.
  kept.clear();
  EXPECT_EQ(IETextBinderLiveCount(), 0);
}

TEST_F(TextDrawTest, StrokedRunsShowInStrokeModeOrImitateTheStrokeWithFills) {
  PDFont font = Start(2, 1);
  auto r = StringRun(font, "A");
  ASSERT_FALSE(Draw(r).raised);
  // Render mode 1, stroke, reaches the port as show mode 2; fills are shown with mode 1.
  EXPECT_EQ(Shows(), std::vector<std::string>{"Show 2"});

  // With outFlag 1 on a port mapping user space 2:1, one device pixel is (0.5, 0.5).
  seen_.clear();
  // Two device pixels per user unit make one pixel 1 / 2 = 0.5 units wide, which is where the
  // offsets expected below come from.
  GrafonTestPortSetDeviceScale(port_.Get(), 2, 2);
  gFakeQuery.flags = kIEShowReported;
  GrafonTestRecordColors(true);
  r = StringRun(font, "A");
  ASSERT_FALSE(Draw(r).raised);
  ASSERT_EQ(seen_.size(), 5u);
  // The imitated stroke is four fills moved by one pixel towards the corners, then a fifth at the
  // original place. The order matters because the fifth has to paint over the other four.
  const float expected[5][2] = {{0.5, 0.5}, {-0.5, 0.5}, {-0.5, -0.5}, {0.5, -0.5}, {0, 0}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen_[i].mode, 1);
    ASSERT_EQ(seen_[i].text.glyphs.size(), 1u);
    // Subtracting the run's origin, 100 and 200, leaves just the offset.
    EXPECT_NEAR(seen_[i].text.glyphs[0].h - 100, expected[i][0], 1e-4);
    EXPECT_NEAR(seen_[i].text.glyphs[0].v - 200, expected[i][1], 1e-4);
  }
  const std::vector<std::string> colors = GrafonTestTakeColors(port_.Get());
  ASSERT_FALSE(colors.empty());
  EXPECT_EQ(colors.back(), "0 1");
  GrafonTestRecordColors(false);
}

TEST_F(TextDrawTest, FillAndStrokeShowGlyphByGlyphWithKnockoutGroupsWhenTransparent) {
  PDFont font = Start(2, 2);
  auto r = StringRun(font, "AB");
  ASSERT_FALSE(Draw(r).raised);
  // Each glyph: the pair's option, the fill colour (its alpha) and show, the stroke colour and
  // show, the option off.
  auto pair = [](const char* fillAlpha, const char* strokeAlpha) {
    return std::vector<std::string>{"PortOptions 2 524288",
                                    std::string("SetAlpha ") + fillAlpha + " 0",
                                    "Show 1 0",
                                    std::string("SetAlpha ") + strokeAlpha + " 0",
                                    "Show 2 0",
                                    "PortOptions 3 524288"};
  };
  std::vector<std::string> twice = pair("1", "1");
  const std::vector<std::string> second = pair("1", "1");
  twice.insert(twice.end(), second.begin(), second.end());
  EXPECT_EQ(Calls(), twice);
  // Two glyphs, each filled and then stroked, give four shows: A, A, B, B. Index 2 is therefore
  // the first show of B.
  ASSERT_EQ(seen_.size(), 4u);
  EXPECT_EQ(seen_[0].text.glyphs.size(), 1u);
  EXPECT_EQ(seen_[2].text.glyphs[0].glyph, static_cast<uint32_t>('B'));

  struct Case {
    ASUns8 knockoutOn;
    float fillAlpha, strokeAlpha;
    ASUns8 strokeOverprint;
    bool group;
    int knockout;
  };
  // A group is opened when an alpha is below 1; the fully opaque third case has none. The group's
  // knockout value is 1 in the first case, with text knockout off and no stroke overprint, and 0
  // in the second, where both are on.
  const Case cases[] = {
      {0, 0.5f, 1.0f, 0, true, 1},
      {1, 0.5f, 0.5f, 1, true, 0},
      {1, 1.0f, 1.0f, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fillAlpha);
    UsePort(2);
    IEGStateRec& g = *machine_->gstate.get();
    g.textKnockout = c.knockoutOn;
    g.fillColor.alpha = c.fillAlpha;
    g.strokeColor.alpha = c.strokeAlpha;
    g.strokeColor.overprint = c.strokeOverprint;
    g.lineWidth = 0;
    r = StringRun(font, "A");
    ASSERT_FALSE(Draw(r).raised);
    std::vector<std::string> calls = Calls();
    const std::vector<std::string> glyph =
        pair(c.fillAlpha == 1 ? "1" : "0.5", c.strokeAlpha == 1 ? "1" : "0.5");
    if (!c.group) {
      EXPECT_EQ(calls, glyph);
      continue;
    }
    // GSave, SetAlpha and the group start, then the six calls of one glyph, then the group end and
    // GRestore: 3 + 6 + 2 = 11.
    ASSERT_EQ(calls.size(), 11u) << testing::PrintToString(calls);
    EXPECT_EQ(calls[0], "GSave");
    EXPECT_EQ(calls[1], "SetAlpha 1 0");
    // The font box (0, -0.2, 1, 0.8) at size 10, outset by 1 for a zero line width.
    EXPECT_EQ(calls[2],
              "StartTransparencyGroup 99 197 111 209 none 0 " + std::to_string(c.knockout));
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 3, calls.begin() + 9), glyph);
    EXPECT_EQ(calls[9], "EndTransparencyGroup");
    EXPECT_EQ(calls[10], "GRestore");
  }
}

TEST_F(TextDrawTest, AGlyphBeyondTheChunksCodesGetsABinderWithoutCodes) {
  PDFont font = Start(1, 2);
  gFakeQuery.flags = kIEShowLigatures;
  auto r = StringRun(font, "\xAE");  // "fi": two glyphs of one code
  ASSERT_FALSE(Draw(r).raised);
  // Mode 2 shows both glyphs twice. Glyph 0 has the run's single code; glyph 1 lies past the last
  // code, so its binder exists but holds none.
  ASSERT_EQ(seen_.size(), 4u);
  EXPECT_EQ(seen_[0].codes, "\xAE");
  EXPECT_EQ(seen_[1].codes, "\xAE");
  EXPECT_EQ(seen_[2].codes, "");
  EXPECT_EQ(seen_[3].codes, "");
}

TEST_F(TextDrawTest, ADegenerateMatrixShowsNothingAndRaisesNothing) {
  PDFont font = Start(1, 0);
  // The determinant is 0 * 1 - 1 * 0 = 0, so the matrix flattens the text onto a line and has no
  // inverse.
  auto r = StringRun(font, "AB", {0, 1, 0, 1, 5, 5});
  const Outcome o = Draw(r);
  EXPECT_FALSE(o.raised);
  EXPECT_TRUE(seen_.empty());
}

TEST_F(TextDrawTest, EngineWarningsGatheredWhileShowingAreReportedAndCleared) {
  PDFont font = Start(2, 0);
  // Drops warnings raised during set-up, so that the comparison below sees only those of the draw.
  ForgetWarnings();
  onShow_ = [](const Seen& seen) {
    auto* collector = static_cast<FontWarning*>(seen.text.warningCollector);
    // The item is given to the collector and not deleted here.
    auto* item = new FontWarningItem();
    item->flags = kFontWarningEngineError;
    FontWarningAddItem(collector, item);
  };
  auto r = StringRun(font, "A");
  ASSERT_FALSE(Draw(r).raised);
  EXPECT_EQ(Warnings(), std::vector<ASErrorCode>{0x20030071});
}

TEST_F(TextDrawTest, PortFailuresAfterAShowRaiseOrBecomeWarnings) {
  struct Case {
    ASInt32 port;
    const char* component;
    int32_t code;
    bool raised;
    ASErrorCode raisedCode;
    std::vector<ASErrorCode> warnings;
    ASUns16 limitFlag;
  };
  // The same Grafon failure raises its own code on port 1 but code 1 on port 6. On port 5, KV code
  // 3 only becomes a warning, while KV code 7 warns, raises with code 0 and resets the font limit
  // flag.
  const std::vector<Case> cases = {
      {1, "Grafon", 0x2007001F, true, 0x2007001F, {}, 1},
      {6, "Grafon", 0x2007001F, true, 1, {}, 1},
      {5, "KV", 3, false, 0, {0x20030071}, 1},
      {5, "KV", 7, true, 0, {0x20030032}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.port) + " " + c.component);
    PDFont font = Start(c.port, 0);
    ForgetWarnings();
    // Set to 1 beforehand so that the one case that clears it can be told from those that leave it
    // alone.
    machine_->fontLimitFlag = 1;
    GrafonTestPortFailShow(port_.Get(), c.component, c.code);
    auto r = StringRun(font, "A");
    const Outcome o = Draw(r);
    EXPECT_EQ(o.raised, c.raised);
    EXPECT_EQ(o.code, c.raisedCode);
    EXPECT_EQ(Warnings(), c.warnings);
    EXPECT_EQ(machine_->fontLimitFlag, c.limitFlag);
  }
  // The font warning is the document's once, however many runs fail.
  PDFont font = UseFont(10);
  GrafonTestPortFailShow(port_.Get(), "KV", 7);
  auto r = StringRun(font, "B");
  EXPECT_TRUE(Draw(r).raised);
  // The warnings were not forgotten after the last case, so a single entry now stands for two
  // failed runs.
  EXPECT_EQ(Warnings(), std::vector<ASErrorCode>{0x20030032});
  // A port that had an error before the show is not judged by it.
  ForgetWarnings();
  GrafonPortEndTransparencyGroup(CGrafonPortRef(port_.Get()));  // no group open: the port fails
  // Only the pending error is removed; the port itself stays in its failed state, which is what
  // the next draw has to notice.
  TesselErrorRelease(TesselTakePendingError());
  GrafonTestPortFailShow(port_.Get(), "KV", 7);
  r = StringRun(font, "A");
  EXPECT_FALSE(Draw(r).raised);
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(TextDrawTest, Type3RunsReachThePrintPortAsCodesAndOtherPortsThroughTheirProcedures) {
  Open({Type3FontBody("<< /A 11 0 R >>"), StreamBody(kGlyphA)}, 1, kGrafonPortRecording);
  machine_->textRecords = IETextClipListNew();
  PDFont font = UseFont(10);
  context_->flags = kIPExecDraw;
  // Mode 7 would queue an ordinary run for clipping. A Type 3 run is shown in both modes and
  // leaves the queue empty.
  for (ASInt16 mode : {0, 7}) {
    SCOPED_TRACE(mode);
    machine_->gstate->textRenderMode = mode;
    seen_.clear();
    auto r = StringRun(font, "A");
    ASSERT_FALSE(Draw(r).raised);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].mode, 1);
    EXPECT_EQ(seen_[0].codes, "A");
    EXPECT_EQ(seen_[0].text.kind, 2);
    EXPECT_EQ(seen_[0].text.font, nullptr);
    EXPECT_TRUE(seen_[0].text.glyphs.empty());
    // This is kMatrix with its vertical scale negated, 10 becoming -10; the origin stays at 100,
    // 200.
    const float m[6] = {10, 0, 0, -10, 100, 200};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(seen_[0].text.matrix[i], m[i]) << i;
    EXPECT_EQ(PendingCount(), 0);
  }

  // On another port the glyph procedure fills its path; nothing goes through a text object.
  UsePort(2, kGrafonPortRecording);
  seen_.clear();
  std::unique_ptr<IPMachine> full;
  ASSERT_EQ(
      RaisedBy([&] {
        full.reset(new IPMachine(parser_, drawing_, CosNewNull(), CosNewNull(), {}, nullptr, 0, 1));
      }),
      0u);
  // The second machine borrows the string and record arrays of context_, because StringRun writes
  // there and the offset in the request has to resolve in the machine that draws. Its own arrays
  // are kept aside in own.
  IPChunk* const own[2] = {full->current->chunks[kIPChunkStrings - 1],
                           full->current->chunks[kIPChunkRecords - 1]};
  full->current->chunks[kIPChunkStrings - 1] = context_->chunks[kIPChunkStrings - 1];
  full->current->chunks[kIPChunkRecords - 1] = context_->chunks[kIPChunkRecords - 1];
  full->current->flags = kIPExecDraw;
  full->gstate->font = machine_->gstate->font;
  full->gstate->fontSize = 10;
  // Even in clipping mode 7 the glyph procedure fills its path, and the checks below find nothing
  // queued.
  full->gstate->textRenderMode = 7;
  auto r = StringRun(font, "A");
  const Outcome o = Raises([&] { full->DrawTextRun(*r); });
  EXPECT_FALSE(o.raised) << o.code;
  EXPECT_TRUE(seen_.empty());
  EXPECT_NE(Trace(port_).find("Fill"), std::string::npos) << Trace(port_);
  ASSERT_NE(full->textRecords, nullptr);
  EXPECT_EQ(full->textRecords->count, 0u);
  // The machine gets its own arrays back before it is destroyed, so that it does not take the
  // borrowed ones, still used by context_, with it.
  full->current->chunks[kIPChunkStrings - 1] = own[0];
  full->current->chunks[kIPChunkRecords - 1] = own[1];
  full.reset();
}

TEST_F(TextDrawTest, LayoutMovesCIDFontType2RunsByTheFontsDerivedOrigin) {
  Open({Type0Font("Identity-H", 11),
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Cid /CIDSystemInfo << /Registry "
        "(Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 /FontDescriptor 12 0 R >>",
        "<< /Type /FontDescriptor /FontName /Cid /Flags 32 /FontBBox [0 0 1000 1000] "
        "/ItalicAngle 0 /Ascent 3300 /Descent 550 /CapHeight 700 /StemV 80 >>"});
  PDFont font = UseFont(10);
  PDFontMetrics metrics{};
  PDFontGetMetrics(PDFontGetDescendant(font, 0), ASAtomFromString("Default"), &metrics,
                   sizeof metrics);
  ASSERT_EQ(metrics.derivedOrigin, 880);
  // The length is given because the string starts with a zero byte. Identity-H reads two bytes per
  // code, so this is the single code 0x0041.
  const std::string codes("\0\x41", 2);
  auto r = StringRun(font, codes);
  // The layout function is called directly and nothing is drawn, so the moved matrix can be
  // inspected.
  SmartPointer<IETextArgs> args(new IETextArgs());
  ASRealMatrix m = kMatrix;
  ASSERT_EQ(RaisedBy([&] {
              IETextLayoutRun(machine_.get(), 0, r->record, Strings(), nullptr, 0, -1, -1, font, &m,
                              0, 0, 10, 1, args);
            }),
            0u);
  EXPECT_NEAR(m.h, 100, 1e-4);
  // The derived origin of 880 thousandths at size 10 is 8.8, so the run moves from 200 to 208.8
  // and originOffset records the opposite, -8.8.
  EXPECT_NEAR(m.v, 208.8, 1e-3);
  EXPECT_NEAR(args->originOffset[0], 0, 1e-4);
  EXPECT_NEAR(args->originOffset[1], -8.8, 1e-3);
  // The chunk length counts bytes, not characters: one code of two bytes gives 2.
  EXPECT_EQ(args->ChunkLength(), 2);
}

TEST_F(TextDrawTest, ClippingRunsAreQueuedByRecordAndShowNothingInMode7) {
  PDFont font = Start(2, 7);
  auto a = StringRun(font, "A");
  ASSERT_FALSE(Draw(a).raised);
  EXPECT_TRUE(seen_.empty());
  ASSERT_EQ(PendingCount(), 1);
  IETextClipEntry e = Pending(0);
  // The queue refers to the run by its record's offset, so the request itself is not needed when
  // the clip is applied.
  EXPECT_EQ(e.record.position, a->recordOffset);
  EXPECT_EQ(e.isArray, 0);
  EXPECT_EQ(e.array.position, 0);
  EXPECT_EQ(e.matrix.h, 100);
  EXPECT_EQ(machine_->gstate->textClipPending, 1);

  auto tj = ArrayRun(font, {Str("A"), Int(-500), Str("B")});
  ASSERT_FALSE(Draw(tj).raised);
  ASSERT_EQ(PendingCount(), 2);
  e = Pending(1);
  EXPECT_EQ(e.isArray, 1);
  // For an array run the entry also keeps the offset of the element array, the value ArrayRun
  // stored in the record's text field. For a string run it is 0.
  EXPECT_EQ(e.array.position, static_cast<ASInt32>(Record(tj->recordOffset).text));

  // Mode 4 fills and queues; the array's number moves B by 5 (500 at size 10).
  machine_->gstate->textRenderMode = 4;
  tj = ArrayRun(font, {Str("A"), Int(-500), Str("B")});
  ASSERT_FALSE(Draw(tj).raised);
  EXPECT_EQ(Shows(), std::vector<std::string>{"Show 1"});
  ASSERT_EQ(seen_[0].text.glyphs.size(), 2u);
  // The origin 100, plus A's advance of 6.67, plus the 5 from the array, gives 111.67. The number
  // is negative because array numbers are subtracted from the position.
  EXPECT_NEAR(seen_[0].text.glyphs[1].h, 111.67, 1e-2);
  EXPECT_EQ(PendingCount(), 3);
}

TEST_F(TextDrawTest, TextClipsApplyEveryQueuedRunInOrderAndEmptyTheQueue) {
  PDFont font = Start(1, 7);
  auto a = StringRun(font, "A");
  auto b = StringRun(font, "B");
  ASSERT_FALSE(Draw(a).raised);
  ASSERT_FALSE(Draw(b).raised);
  ASSERT_FALSE(Flush().raised);
  // Both queued runs reach the port in a single TextClip, since separate clips would intersect
  // instead of adding up.
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].member, "TextClip");
  EXPECT_EQ(seen_[0].mode, 0);
  ASSERT_EQ(seen_[0].items.size(), 2u);
  EXPECT_EQ(seen_[0].items[0].codes, "A");
  EXPECT_EQ(seen_[0].items[1].codes, "B");
  EXPECT_EQ(seen_[0].items[1].text.glyphs[0].glyph, static_cast<uint32_t>('B'));
  EXPECT_EQ(PendingCount(), 0);
  EXPECT_EQ(machine_->gstate->textClipPending, 0);

  // Nothing queued: the clip is an empty list; a run without a font dictionary adds nothing.
  seen_.clear();
  // In a clipping mode the flush reaches the port even with an empty queue, with a list that has
  // no texts.
  ASSERT_FALSE(Flush().raised);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_TRUE(seen_[0].items.empty());
  seen_.clear();
  a = StringRun(font, "A");
  ASSERT_FALSE(Draw(a).raised);
  // The font is taken away after the run was queued. Flush queries the font again for each queued
  // run, so it meets the empty dictionary and leaves the run out.
  gFakeQuery.dict = Tessel_NT_MT::CKVFontDict();
  ASSERT_FALSE(Flush().raised);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_TRUE(seen_[0].items.empty());
  // Outside a clipping mode nothing is applied.
  seen_.clear();
  machine_->gstate->textRenderMode = 0;
  ASSERT_FALSE(Flush().raised);
  EXPECT_TRUE(seen_.empty());
}

// Wraps the fake query and raises code on call number failAt, counting from 1. The state is static
// because the query is installed as a plain function pointer without a data argument.
struct FailingQuery {
  static inline int failAt = 0;
  static inline ASErrorCode code = 0;
  static inline int calls = 0;
  static ASUns16 Proc(ASInt32 a, ASInt32 b, IEGlyphRun* run, IEGlyphRun* values,
                      IEFontShowInfo* info, void* none, const ASUns8* codes, ASInt32 count,
                      PDFont font, ASInt32 word) {
    // The counter goes up before the comparison, so failAt = 2 lets one query through and fails
    // the next. ASRaise does not return, so the fake query is not reached on that call.
    if (++calls == failAt) ASRaise(code);
    return FakeQueryProc(a, b, run, values, info, none, codes, count, font, word);
  }
};

TEST_F(TextDrawTest, AFailedClipRaisesItsCodeAndKeepsTheQueue) {
  struct Case {
    ASErrorCode thrown;
    ASErrorCode raised;
  };
  for (const Case& c :
       {Case{0x20070010, 0x20070010}, Case{0x400A0013, 0x400A0013}, Case{0x40000002, 0x40000002}}) {
    SCOPED_TRACE(c.thrown);
    PDFont font = Start(2, 7);
    for (const char* s : {"A", "B", "A"}) {
      auto r = StringRun(font, s);
      ASSERT_FALSE(Draw(r).raised);
    }
    FailingQuery::calls = 0;
    FailingQuery::failAt = 2;
    FailingQuery::code = c.thrown;
    // Installed only after the three draws, so the count covers just the queries made by Flush.
    IESetEngineFontQuery(&FailingQuery::Proc);
    seen_.clear();
    const Outcome o = Flush();
    // The normal query is put back before the checks, because the next round draws again.
    IESetEngineFontQuery(&FakeQueryProc);
    EXPECT_TRUE(o.raised);
    EXPECT_EQ(o.code, c.raised);
    // The failure comes after the first run was already laid out, yet the port must receive no
    // clip made of only part of the runs.
    EXPECT_TRUE(seen_.empty());
    // The queue and the pending flag stay as they were. Start empties both before the next case.
    EXPECT_EQ(PendingCount(), 3);
    EXPECT_EQ(machine_->gstate->textClipPending, 1);
  }
}

}  // namespace
