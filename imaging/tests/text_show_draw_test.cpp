// Text objects and showing operators in drawing runs over the recording port: measure then
// replay, knockout groups, clipping render modes at Tr and ET, whole and piecewise TJ runs,
// invisible text and a listener that stops the run.
#include <gtest/gtest.h>

#include "imaging/content/ip_parser.h"
#include "imaging/tests/glyph_run_env.h"
#include "imaging/tests/text_ops_env.h"

namespace {

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class TextShowDrawTest : public TextOpsTest {
 protected:
  // Runs are shown through the font-engine stand-in with the fake engine-font query and glyph
  // engine; no engine font is built for the document's fonts.
  void SetUp() override {
    TextOpsTest::SetUp();
    ASSERT_EQ(KernovaStart(&TesselGetProcAddress, 240, 0, 0), 1);
    gFakeQuery = FakeQuery();
    FakeEngine::fail = FakeEngine::noteKV = false;
    FakeEngine::live = 0;
    IESetEngineFontQuery(&FakeQueryProc);
    IESetGlyphEngineProcs(FakeEngine::Procs());
    static const IEEngineFontProcs procs = {[](PDFont) -> ASInt32 { return 1; },
                                            [](const IPMachine*, PDFont) -> ASBool { return 0; }};
    IESetEngineFontProcs(&procs);
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    TesselContainer store = kernova_store::NewStore(std::move(bytes));
    KVObject font = store ? KVFontDictNewFont(store, nullptr, nullptr, 0) : nullptr;
    kernova_store::ReleaseStore(store);
    gFakeQuery.dict = Tessel_NT_MT::CKVFontDict(font, true);
  }
  void TearDown() override {
    machine_.reset();
    IESetEngineFontProcs(nullptr);
    IESetEngineFontQuery(nullptr);
    IESetGlyphEngineProcs(nullptr);
    gFakeQuery = FakeQuery();
    TesselErrorRelease(TesselTakePendingError());
    KernovaStop();
    KernovaTestClearHooks();
    TextOpsTest::TearDown();
  }
  IPMachine* MakeVisible(const std::string& content) {
    IPMachine* m = Make(content);
    if (m) State().visibleBounds = {0, 0, 612, 792};
    return m;
  }
  // The first text object's flag word.
  ASUns32 ObjectFlags() const {
    const IPChunk* records = parser_->ChunkAtSlot(parser_->StartCursor().pair[2].slot);
    return records ? IPReadAt<ASUns32>(records->bytes->data + 16) : 0xFFFFFFFFu;
  }
  ASErrorCode Again(ASUns32 mode) {
    machine_->current->execCursor = parser_->StartCursor();
    return Run(mode);
  }
};

TEST_F(TextShowDrawTest, FirstDrawingPassMeasuresThenReplaysFromBT) {
  ASSERT_NE(MakeVisible("BT /F1 10 Tf 72 700 Td (AB) Tj [(CD) 5 (E)] TJ ET"), nullptr);
  machine_->shownCodeCount = 0;
  ASSERT_EQ(Run(kIPExecDraw), 0u);
  const std::string first = Calls();
  EXPECT_EQ(Occurrences(first, "Show "), 2u) << first;
  // Each run counts once, in the play that shows it, not in the measuring play too.
  EXPECT_EQ(machine_->shownCodeCount, 5u);
  // The measuring play is bracketed by its save and restore and shows nothing.
  const size_t save = first.find("GSave");
  const size_t restore = first.find("GRestore");
  ASSERT_NE(save, std::string::npos);
  ASSERT_NE(restore, std::string::npos);
  EXPECT_EQ(first.substr(save, restore - save).find("Show"), std::string::npos) << first;
  EXPECT_LT(restore, first.find("Show"));
  EXPECT_EQ(ObjectFlags(), kIPTextObjectMeasured);
  EXPECT_EQ(State().textObjectDepth, 0);
  // Measured now: a later drawing run draws at once.
  ASSERT_EQ(Again(kIPExecDraw), 0u);
  const std::string second = Calls().substr(first.size());
  EXPECT_EQ(Occurrences(second, "Show "), 2u) << second;
  EXPECT_EQ(second.find("GSave"), std::string::npos) << second;
}

TEST_F(TextShowDrawTest, BoundsPassMeasuresSoDrawingDrawsAtOnce) {
  ASSERT_NE(MakeVisible("BT /F1 10 Tf 72 700 Td (AB) Tj ET"), nullptr);
  ASSERT_EQ(Run(kIPExecCollectBounds), 0u);
  EXPECT_EQ(ObjectFlags(), kIPTextObjectMeasured);
  EXPECT_EQ(Occurrences(Calls(), "Show "), 0u);
  machine_->shownCodeCount = 0;
  ASSERT_EQ(Again(kIPExecDraw), 0u);
  EXPECT_EQ(Occurrences(Calls(), "Show "), 1u);
  EXPECT_EQ(Occurrences(Calls(), "GSave"), 0u);
  EXPECT_EQ(machine_->shownCodeCount, 2u);
}

TEST_F(TextShowDrawTest, TranslucentTextWithKnockoutIsDrawnInsideOneGroupOfItsRuns) {
  for (const char* state : {"/K1", "/K0"}) {
    SCOPED_TRACE(state);
    ASSERT_NE(
        MakeVisible(std::string(state) + " gs BT /F1 10 Tf 72 700 Td (AB) Tj 0 -20 Td (C) Tj ET"),
        nullptr);
    ASSERT_EQ(Run(kIPExecDraw), 0u);
    const std::string calls = Calls();
    const bool knockout = std::string(state) == "/K1";
    EXPECT_EQ(Occurrences(calls, "StartTransparencyGroup"), knockout ? 1u : 0u) << calls;
    EXPECT_EQ(ObjectFlags(), kIPTextObjectMeasured | (knockout ? kIPTextObjectKnockout : 0u));
    if (!knockout) continue;
    const size_t start = calls.find("StartTransparencyGroup");
    const size_t end = calls.find("EndTransparencyGroup");
    ASSERT_NE(end, std::string::npos);
    // Both runs inside, the group knocks out and is not isolated.
    EXPECT_EQ(Occurrences(calls.substr(start, end - start), "Show "), 2u) << calls;
    const std::string line = calls.substr(start, calls.find('\n', start) - start);
    EXPECT_EQ(line.substr(line.size() - 4), " 0 1") << line;
    // Its bounds are the union of the two runs' records.
    const IPChunk* records = parser_->ChunkAtSlot(parser_->StartCursor().pair[2].slot);
    ASRealRect box;
    std::memcpy(&box, records->bytes->data, sizeof box);
    float b[4] = {};
    ASSERT_EQ(
        std::sscanf(line.c_str(), "StartTransparencyGroup %f %f %f %f", &b[0], &b[1], &b[2], &b[3]),
        4)
        << line;
    EXPECT_TRUE(Near(ASRealRect{b[0], b[1], b[2], b[3]}, box.x0, box.y0, box.x1, box.y1));
    EXPECT_LE(box.y0, 680);
    EXPECT_GE(box.y1, 707);
    // The state goes to the port again after the group.
    EXPECT_NE(calls.find("SetBlendingMode", end), std::string::npos) << calls.substr(end);
  }
}

TEST_F(TextShowDrawTest, ClippingTextClipsAtTheModeChangeAndAtET) {
  ASSERT_NE(MakeVisible("BT /F1 10 Tf 72 700 Td 4 Tr (A) Tj 0 Tr (B) Tj ET"), nullptr);
  ASSERT_EQ(Run(kIPExecDraw), 0u);
  std::string calls = Calls();
  const size_t clip = calls.find("TextClip");
  ASSERT_NE(clip, std::string::npos) << calls;
  // A is drawn filled before the clip, B after it.
  EXPECT_EQ(Occurrences(calls.substr(0, clip), "Show "), 1u) << calls;
  EXPECT_EQ(Occurrences(calls.substr(clip), "Show "), 1u) << calls;
  EXPECT_EQ(State().textClipPending, 0);
  // An out-of-range mode is refused after the waiting clip was applied (the text object is
  // taken as measured, so it draws at once; its run is measured before it is drawn).
  ASSERT_NE(MakeVisible("BT /F1 10 Tf 7 Tr (A) Tj 8 Tr ET"), nullptr);
  const IPChunk* records = parser_->ChunkAtSlot(parser_->StartCursor().pair[2].slot);
  ASSERT_NE(records, nullptr);
  IPWriteAt<ASUns32>(records->bytes->data + 16, kIPTextObjectMeasured);
  EXPECT_EQ(Run(kIPExecDraw), kIPErrTextArgRange);
  EXPECT_EQ(Occurrences(Calls(), "TextClip"), 1u) << Calls();
}

TEST_F(TextShowDrawTest, InvisibleTextIsMeasuredToldAndCountedButNotDrawn) {
  ASSERT_NE(MakeVisible("BT /F1 10 Tf 72 700 Td 3 Tr (AB) Tj [(C)] TJ ET"), nullptr);
  ASSERT_EQ(Run(kIPExecDraw | kIPExecSecondClient | kIPExecCollectXObjectBounds), 0u);
  EXPECT_EQ(Occurrences(Calls(), "Show "), 0u) << Calls();
  EXPECT_FALSE(runs.empty());
  EXPECT_LT(machine_->markBounds.x0, machine_->markBounds.x1);
}

TEST_F(TextShowDrawTest, AListenerThatStopsTheRunStillHasItsRunDrawnAndCounted) {
  ASSERT_NE(MakeVisible("BT /F1 10 Tf 72 700 Td (AB) Tj (CD) Tj ET"), nullptr);
  ASSERT_EQ(Run(kIPExecCollectBounds), 0u);
  machine_->shownCodeCount = 0;
  answer = 0;
  ASSERT_EQ(Again(kIPExecDraw | kIPExecClientCallback), 0u);
  EXPECT_EQ(Occurrences(Calls(), "Show "), 1u) << Calls();
  EXPECT_EQ(machine_->shownCodeCount, 2u);
  EXPECT_EQ(machine_->stopped, 1);
}

TEST_F(TextShowDrawTest, LongArraysAreDrawnStringByStringUnlessTheyClip) {
  // One byte, then the rest: drawn string by string, the array shows one run more than whole.
  auto shows = [&](const std::string& mode, size_t rest, ASUns32* counted) -> size_t {
    const std::string array = "[(A) 100 (" + std::string(rest, 'A') + ")]";
    EXPECT_NE(MakeVisible("BT /F1 1 Tf 10 700 Td " + mode + " Tr " + array + " TJ ET"), nullptr);
    if (!machine_) return 0;
    EXPECT_EQ(Run(kIPExecCollectBounds), 0u);
    machine_->shownCodeCount = 0;
    EXPECT_EQ(Again(kIPExecDraw), 0u);
    *counted = machine_->shownCodeCount;
    return Occurrences(Calls(), "Show ");
  };
  ASUns32 whole = 0, piecewise = 0, clipped = 0;
  const size_t wholeShows = shows("0", 7999, &whole);
  const size_t pieceShows = shows("0", 8000, &piecewise);
  EXPECT_EQ(whole, 8000u);
  EXPECT_EQ(piecewise, 8001u);
  EXPECT_GT(wholeShows, 0u);
  EXPECT_EQ(pieceShows, wholeShows + 1);
  // Clipping text of any size goes whole: one queued run, clipped at ET.
  EXPECT_EQ(shows("7", 8000, &clipped), 0u);
  EXPECT_EQ(clipped, 8001u);
  EXPECT_EQ(Occurrences(Calls(), "TextClip"), 1u) << Calls();
}

}  // namespace
