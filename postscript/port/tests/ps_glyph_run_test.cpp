// Glyph runs at the print port with a test emitter standing in for the font engine's: Tf once per
// font, component and matrix, segments without displacements where the advances are the font's
// widths, displacement arrays and their zeros, the operators of the render modes, pieces of the
// emitter, pending text, and the failures.
#include "postscript/port/ps_glyph_run.h"

#include <cmath>
#include <limits>

#include "fonts/model/pd_font_private.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tessel_holders.h"
#include "imaging/text/ie_text_records.h"
#include "platform/kernova/kernova_emitter.h"
#include "postscript/port/ps_glyph_run_emitter.h"
#include "postscript/port/ps_glyph_run_widths.h"
#include "postscript/port/tests/port_env.h"
#include "testing/string_sink.h"

// The host plates' decisions, which the link routes here: one per plate index.
std::vector<int32_t> gPlateDecisions;
extern "C" int32_t __wrap__Z13PlateDecisionP12PSPlateEntryiP17PDPSPrintPortImpl(
    PSPlateEntry*, int32_t index, PDPSPrintPortImpl*) {
  return index < static_cast<int32_t>(gPlateDecisions.size()) ? gPlateDecisions[index] : 0;
}

namespace {

TEST(GlyphRunWidthsTest, ReliableByPolicyAndKind) {
  struct Case {
    const char* what;
    PSFontWidthTraits font;
    ASBool policy0, policy2;  // answers with every policy 0, then 2
  };
  PSFontWidthTraits type3;
  type3.type3 = true;
  PSFontWidthTraits embedded;
  embedded.embedded = true;
  embedded.kind = kPSWidthKindTrueType;
  PSFontWidthTraits standard;
  standard.standard13 = true;
  standard.kind = kPSWidthKindType1;
  PSFontWidthTraits type1;
  type1.kind = kPSWidthKindType1;
  PSFontWidthTraits trueType;
  trueType.kind = kPSWidthKindTrueType;
  PSFontWidthTraits type0;
  type0.kind = kPSWidthKindType0;
  PSFontWidthTraits type0Flag = type0;
  type0Flag.cjkFlag = true;
  PSFontWidthTraits cid;
  cid.kind = kPSWidthKindCID;
  PSFontWidthTraits shadowAxes = type1;
  shadowAxes.hasShadow = shadowAxes.shadowHasAxes = true;
  PSFontWidthTraits shadowPlain = type1;
  shadowPlain.hasShadow = true;
  PSFontWidthTraits shadowPref = shadowAxes;
  shadowPref.fontPreference = true;
  PSFontWidthTraits other;
  const Case cases[] = {
      {"Type 3", type3, 0, 0},
      {"embedded", embedded, 1, 0},
      {"standard 13", standard, 1, 0},
      {"Type1", type1, 1, 0},
      {"TrueType", trueType, 1, 0},
      {"Type0", type0, 0, 0},
      {"Type0 with the CJK flag", type0Flag, 1, 0},
      {"CID", cid, 1, 0},
      {"multiple-master substitute", shadowAxes, 1, 0},
      {"plain substitute", shadowPlain, 0, 0},
      {"substitute under the font preference", shadowPref, 0, 0},
      {"other subtype", other, 1, 1},
  };
  for (const Case& c : cases) {
    PDPrintParams params{};
    EXPECT_EQ(PSFontWidthsReliableFor(c.font, params), c.policy0) << c.what;
    for (ASInt16& p : params.resPolicy) p = 2;
    EXPECT_EQ(PSFontWidthsReliableFor(c.font, params), c.policy2) << c.what;
  }
}

// Hands the codes back in pieces of at most `limit` bytes of one component.
class TestEmitter : public PSGlyphEmitter {
 public:
  bool EmitPS(const ASUns8* codes, int32_t length, PSEmittedPiece* piece) override {
    sizes.push_back(length);
    if (refuse) return false;
    const int32_t n = std::min(length, limit);
    piece->codes.assign(codes, codes + n);
    piece->consumed = overrun ? length + 1 : n;
    piece->component = component;
    piece->shift = shift;
    return true;
  }
  int32_t limit = 1024;
  int32_t component = 0;
  float shift = 0;
  bool refuse = false;
  bool overrun = false;
  std::vector<int32_t> sizes;
};

class GlyphRunPortTest : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    MakePort(2);
    port_->gstate->pageLevel = 0;
    font_.subtype = PDFontNames().type1;
    font_.name = ASAtomFromString("Foo");
    font_.validated = 1;
    font_.embeddedState = 1;
    font_.flags = kPDFontEngineBuilt;
    font_.engineFont = -1;
    font_.fontDict = CosObj{0, 1, 0, 7};
  }
  void TearDown() override {
    text_.reset();  // from the thread's heap, which the base's tear-down destroys
    PortTest::TearDown();
  }
  // Writes a run of the codes (bounds_ gives their lengths, else one byte each) with the advances
  // (x per code, on the code's first byte) and the font's widths.
  int32_t Write(const std::string& codes, std::vector<float> advanceX, std::vector<float> widths,
                int32_t flags = kPSRenderFill) {
    advances_.assign(2 * codes.size(), 0.0f);
    for (size_t i = 0; i < advanceX.size(); ++i)
      advances_[2 * (bounds_.empty() ? i : static_cast<size_t>(bounds_[i]))] = advanceX[i];
    widths_ = std::move(widths);
    text_ = std::make_unique<IETextInstance>(static_cast<int32_t>(codes.size()),
                                             reinterpret_cast<const uint8_t*>(codes.data()),
                                             advances_.data(), &font_);
    PSGlyphRunText run;
    run.text = text_.get();
    positions_ = {{0, 100, 200}};
    run.positions = positions_.data();
    run.positionCount = 1;
    std::memcpy(run.textMatrix, matrix_, sizeof matrix_);
    run.widths = widths_.data();
    run.codeBounds = bounds_;
    run.writingMode = writingMode_;
    run.emitter = engineEmitter_ ? engineEmitter_ : &emitter_;
    int32_t count = -1;
    code_ = RaisedBy([&] { count = WriteGlyphRun(port_, run, flags); });
    return count;
  }

  PDFontRec font_{};
  TestEmitter emitter_;
  PSGlyphEmitter* engineEmitter_ = nullptr;
  std::vector<float> advances_, widths_;
  std::vector<IEGlyphRecord> positions_;
  std::vector<int32_t> bounds_;
  std::unique_ptr<IETextInstance> text_;
  ASErrorCode code_ = 0;
  int32_t writingMode_ = 0;
  float matrix_[6] = {12, 0, 0, -12, 0, 0};  // the engine's: glyph space runs downward
};

TEST_F(GlyphRunPortTest, AdvancesEqualToTheWidthsShowPlainly) {
  EXPECT_EQ(Write("abc", {0.5f, 0.6f, 0.5f}, {0.5f, 0.6f, 0.5f}), 3);
  EXPECT_EQ(Take(), "100.0 200.0 m\n/N7 12.0 Tf\n(abc) show\n");
  // One differing advance: the matching glyphs plainly, the rest with displacements.
  EXPECT_EQ(Write("abc", {0.5f, 0.7f, 0.5f}, {0.5f, 0.6f, 0.5f}), 3);
  EXPECT_EQ(Take(), "100.0 200.0 m\n(a) show\n(bc)\n[8.4 6.0 ] pdfxs\n");
  // A last piece of one glyph carries none.
  EXPECT_EQ(Write("ab", {0.5f, 0.7f}, {0.5f, 0.6f}), 2);
  EXPECT_EQ(Take(), "100.0 200.0 m\n(a) show\n(b) show\n");
}

TEST_F(GlyphRunPortTest, VerticalRunsStartAtTheFirstGlyphsVerticalOrigin) {
  // Half the first width to the left and 0.88 up, in the text matrix's units of 12.
  writingMode_ = 1;
  Write("ab", {0.5f, 0.6f}, {0.5f, 0.6f});
  EXPECT_EQ(Take().rfind("97.0 210.56 m\n/N7 12.0 Tf\n", 0), 0u);
}

TEST_F(GlyphRunPortTest, UnreliableFontsAlwaysCarryDisplacements) {
  font_.embeddedState = 2;
  font_.name = ASAtomFromString("Helvetica");
  params_.resPolicy[0] = 2;
  EXPECT_EQ(Write("ab", {0.5f, 0.6f}, {0.5f, 0.6f}), 2);
  EXPECT_EQ(Take(), "100.0 200.0 m\n/N7 12.0 Tf\n(ab)\n[6.0 7.2 ] pdfxs\n");
}

TEST_F(GlyphRunPortTest, TfOncePerFontComponentAndMatrix) {
  Write("a", {0.5f}, {0.5f});
  Write("b", {0.5f}, {0.5f});
  EXPECT_EQ(Take(), "100.0 200.0 m\n/N7 12.0 Tf\n(a) show\n100.0 200.0 m\n(b) show\n");
  emitter_.component = 1;
  Write("c", {0.5f}, {0.5f});
  EXPECT_EQ(Take(), "100.0 200.0 m\n/N7Component1 12.0 Tf\n(c) show\n");
  // A vertical shift of the component joins the matrix.
  emitter_.shift = 500;
  Write("d", {0.5f}, {0.5f});
  EXPECT_EQ(Take(), "100.0 200.0 m\n/N7Component1 [12.0 0.0 0.0 12.0 0.0 6.0] Tf\n(d) show\n");
}

TEST_F(GlyphRunPortTest, TfIsTheTextMatrixTheMachineGaveTheEngine) {
  // Text rendering matrices as the content sets them, through the machine's own conversion.
  const struct {
    ASRealMatrix trm;
    const char* tf;
  } cases[] = {
      {{0, 12, -12, 0, 0, 0}, "[0.0 12.0 -12.0 0.0 0.0 0.0] Tf"},   // rotated a quarter turn
      {{12, 0, 3.6f, 12, 0, 0}, "[12.0 0.0 3.6 12.0 0.0 0.0] Tf"},  // slanted
      {{-12, 0, 0, 12, 0, 0}, "[-12.0 0.0 0.0 12.0 0.0 0.0] Tf"},   // mirrored
      {{12, 0, 0, 12, 0, 0}, "/N7 12.0 Tf"},
  };
  for (const auto& c : cases) {
    IEGlyphRun engine{};
    IEGlyphRunSetMatrix(&engine, c.trm, 0);
    std::memcpy(matrix_, engine.matrix, sizeof matrix_);
    Write("a", {0.5f}, {0.5f});
    const std::string out = Take();
    EXPECT_NE(out.find(c.tf), std::string::npos) << out;
  }
}

TEST_F(GlyphRunPortTest, DisplacementZerosAndLines) {
  font_.embeddedState = 2;
  params_.resPolicy[2] = 2;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 0.0001 / 12 and NaN are zeros: only the x values remain.
  std::string codes(12, 'x');
  std::vector<float> xs(12, 1.0f);
  xs[3] = 0.0001f / 12;
  xs[4] = nan;
  Write(codes, xs, std::vector<float>(12, 1.0f));
  EXPECT_EQ(Take(),
            "100.0 200.0 m\n/N7 12.0 Tf\n(xxxxxxxxxxxx)\n[12.0 12.0 12.0 0.0 0.0 12.0 12.0 12.0 "
            "12.0 12.0 12.0 \n12.0 ] pdfxs\n");
}

TEST_F(GlyphRunPortTest, RenderModesPickTheirOperators) {
  font_.embeddedState = 2;
  params_.resPolicy[2] = 2;
  Write("ab", {0.5f, 0.5f}, {0.5f, 0.5f}, kPSRenderStroke);
  EXPECT_EQ(Take(), "100.0 200.0 m\n/N7 12.0 Tf\n(ab)\n[6.0 6.0 ] pdf_xstrokepath\n");
  Write("ab", {0.5f, 0.5f}, {0.5f, 0.5f}, kPSRenderClip);
  EXPECT_EQ(Take(), "100.0 200.0 m\n(ab)\n[6.0 6.0 ] pdf_xcharpath\n");
  // An embedded font of its own: the port answers once a job for each font.
  font_.embeddedState = 1;
  port_->reliableWidths.clear();
  Write("ab", {0.5f, 0.5f}, {0.5f, 0.5f}, kPSRenderStroke | kPSRenderClip);
  EXPECT_EQ(Take(), "100.0 200.0 m\n(ab) pdf_strokepath\n(ab) pdf_charpath\n");
  Write("ab", {0.5f, 0.5f}, {0.5f, 0.5f}, 0);
  EXPECT_EQ(Take(), "100.0 200.0 m\n(ab) show\n");
}

TEST_F(GlyphRunPortTest, LongSegmentsGoOutInTheEmittersPieces) {
  const std::string codes(3000, 'a');
  EXPECT_EQ(Write(codes, std::vector<float>(3000, 0.5f), std::vector<float>(3000, 0.5f)), 3000);
  EXPECT_EQ(emitter_.sizes, (std::vector<int32_t>{3000, 1976, 952}));
  const std::string text = Take();
  size_t shows = 0;
  for (size_t at = text.find(" show\n"); at != std::string::npos; at = text.find(" show\n", at + 1))
    ++shows;
  EXPECT_EQ(shows, 3u);
}

TEST_F(GlyphRunPortTest, CodesOfSeveralLengthsAreGlyphsOfTheirOwn) {
  // Two two-byte codes and three one-byte ones, as a CMap reads them: five glyphs, five
  // displacements, every byte in the string.
  font_.embeddedState = 2;
  params_.resPolicy[2] = 2;
  bounds_ = {0, 2, 4, 5, 6, 7};
  EXPECT_EQ(Write("\260\241\260\242ABC", {1, 1, 0.5f, 0.5f, 0.5f}, {1, 1, 0.5f, 0.5f, 0.5f}), 5);
  EXPECT_EQ(Take(),
            "100.0 200.0 m\n/N7 12.0 Tf\n(\\260\\241\\260\\242ABC)\n[12.0 12.0 6.0 6.0 6.0 ] "
            "pdfxs\n");
  // Where the font's widths hold (an embedded font of its own), the segments follow the codes
  // too.
  font_.embeddedState = 1;
  port_->reliableWidths.clear();
  EXPECT_EQ(Write("\260\241\260\242ABC", {1, 0.7f, 0.5f, 0.5f, 0.5f}, {1, 1, 0.5f, 0.5f, 0.5f}), 5);
  EXPECT_EQ(Take(),
            "100.0 200.0 m\n(\\260\\241) show\n(\\260\\242ABC)\n[8.4 6.0 6.0 6.0 ] pdfxs\n");
  // Pieces end between codes: a string cut inside a code would start the next one with half a
  // code. One one-byte code, then 550 two-byte ones.
  bounds_ = {0};
  for (int32_t i = 0; i <= 550; ++i) bounds_.push_back(1 + 2 * i);
  const std::string codes = "A" + std::string(1100, '\xB0');
  emitter_.sizes.clear();
  EXPECT_EQ(Write(codes, std::vector<float>(551, 1.0f), std::vector<float>(551, 1.0f)), 551);
  EXPECT_EQ(emitter_.sizes, (std::vector<int32_t>{1023, 78}));
  Take();
}

TEST_F(GlyphRunPortTest, FailuresRaiseTheirCodes) {
  PSGlyphRunText bare;
  EXPECT_EQ(RaisedBy([&] { WriteGlyphRun(port_, bare, kPSRenderFill); }), 0x40080008u);
  emitter_.refuse = true;
  Write("ab", {0.5f, 0.5f}, {0.5f, 0.5f});
  EXPECT_EQ(code_, 0x40080006u);
  emitter_.refuse = false;
  emitter_.overrun = true;
  Write("ab", {0.5f, 0.5f}, {0.5f, 0.5f});
  EXPECT_EQ(code_, 0x2003003Bu);
  // What was written before stays.
  EXPECT_EQ(Take(), "100.0 200.0 m\n100.0 200.0 m\n");
}

// A text object of a test engine: its EmitPS gives the codes back unchanged, each piece as long
// as its codes stay on one side of 0x80 (component 0 below, 1 from there), refusing on request.
struct EngineText : Tessel_NT_MT::CTesselVirtualClientBase {
  bool refuse = false;
  std::vector<int32_t> asked;
};
EngineText* gEngineText = nullptr;
TesselErr UnusedMethod() { return nullptr; }
TesselErr TextEmitPS(TesselContainer text, const uint8_t* codes, int32_t length, uint8_t* out,
                     int32_t room, int32_t* outLength, int32_t* consumed, int32_t* component,
                     float* shift) {
  (void)text;
  EngineText* self = gEngineText;
  self->asked.push_back(length);
  if (self->refuse) {
    auto make = TesselSlot<TesselNewErrorProc>(GetTesselErrorProcs(), TesselErrorSlot::NewError);
    return make("KV: refused", "KV", 0, 0, 0);
  }
  const bool high = codes[0] >= 0x80;
  int32_t n = 0;
  while (n < length && n < room && (codes[n] >= 0x80) == high) ++n;
  std::memcpy(out, codes, static_cast<size_t>(n));
  *outLength = *consumed = n;
  *component = high ? 1 : 0;
  *shift = 0;
  return nullptr;
}

TEST_F(GlyphRunPortTest, TheEnginesEmitterOfATextObjectGivesThePieces) {
  const char* const kInterface = "TestEngineTextInterface";
  const char* const members[] = {"DownloadPSDicts", "GetPDC",      "DocSetup",  "DocTrailer",
                                 "PageSetup",       "PageTrailer", "DoCharPath"};
  std::vector<TesselServedProc> served;
  for (const char* m : members)
    served.push_back({m, nullptr, reinterpret_cast<void*>(&UnusedMethod)});
  std::vector<std::string> types;
  for (const char* m : members) types.push_back(std::string("KVPSEmitter") + m + "Proc");
  for (size_t i = 0; i < served.size(); ++i) served[i].procType = types[i].c_str();
  served.push_back({"EmitPS", "KVPSEmitterEmitPSProc", reinterpret_cast<void*>(&TextEmitPS)});
  ASSERT_TRUE(
      TesselRegisterServedProcs(served.data(), static_cast<uint32_t>(served.size()), kInterface));
  auto* object = new EngineText;
  gEngineText = object;
  Tessel_NT_MT::CTesselStringAtom name(kInterface), signature("TestEngineText");
  CTesselContainerRef held;
  held.Attach(TesselNewFullContainer(object, name.Atom(), signature.Atom(), 0, 0, 0), true);
  TesselContainer text = held.Get();
  ASSERT_NE(text, nullptr);
  PSTextGlyphEmitter engine(text);
  engineEmitter_ = &engine;
  // 3,000 codes of one component go out as 1,024, 1,024 and 952 bytes.
  const std::string codes(3000, 'a');
  EXPECT_EQ(Write(codes, std::vector<float>(3000, 0.5f), std::vector<float>(3000, 0.5f)), 3000);
  EXPECT_EQ(object->asked, (std::vector<int32_t>{3000, 1976, 952}));
  std::string out = Take();
  EXPECT_EQ(out.find("(" + std::string(1024, 'a')), std::string::npos);  // strings break lines
  size_t shows = 0;
  for (size_t at = out.find(" show\n"); at != std::string::npos; at = out.find(" show\n", at + 1))
    ++shows;
  EXPECT_EQ(shows, 3u);
  // The component of each piece selects its font.
  Write("ab\x81", {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f});
  EXPECT_EQ(Take(), "100.0 200.0 m\n(ab) show\n/N7Component1 12.0 Tf\n(\\201) show\n");
  // A refusal fails the run and leaves the engine's error pending.
  object->refuse = true;
  Write("ab", {0.5f, 0.5f}, {0.5f, 0.5f});
  EXPECT_EQ(code_, 0x40080006u);
  TesselErr pending = TesselTakePendingError();
  EXPECT_NE(pending, nullptr);
  TesselErrorRelease(pending);
  // A container without the emitter methods has no emitter.
  PSEmittedPiece piece;
  const ASUns8 one = 'a';
  EXPECT_FALSE(PSTextGlyphEmitter(nullptr).EmitPS(&one, 1, &piece));
  engineEmitter_ = nullptr;
  held.Release();
  gEngineText = nullptr;
  TesselUnregisterInterface(kInterface);
}

TEST_F(GlyphRunPortTest, HostPlatesPaintKnockOutOrLeaveTheRun) {
  std::string painted, knocked, left;
  ASStm streams[3] = {lark_testing::OpenStringSink(&painted),
                      lark_testing::OpenStringSink(&knocked), lark_testing::OpenStringSink(&left)};
  PSPlateEntry entries[3] = {{ASAtomFromString("Cyan"), 0, 0, streams[0]},
                             {ASAtomFromString("Magenta"), 1, 0, streams[1]},
                             {ASAtomFromString("Yellow"), 2, 0, streams[2]}};
  PSPlateList plates{3, entries};
  port_->plates = &plates;
  gPlateDecisions = {1, 2, 3};
  Write("ab", {0.5f, 0.5f}, {0.5f, 0.5f});
  // A clip reaches every plate, whatever the decisions.
  Write("c", {0.5f}, {0.5f}, kPSRenderClip);
  port_->plates = nullptr;
  gPlateDecisions.clear();
  for (ASStm stream : streams) ASStmClose(stream);
  EXPECT_EQ(Take(), "100.0 200.0 m\n/N7 12.0 Tf\n100.0 200.0 m\n");
  EXPECT_EQ(painted, "(ab) show\n(c) pdf_charpath\n");
  EXPECT_EQ(knocked, "currentgray\n1 sg\n(ab) show\nsg\n(c) pdf_charpath\n");
  EXPECT_EQ(left, "(c) pdf_charpath\n");
}

TEST_F(GlyphRunPortTest, PendingTextIsQueuedAndStillWritten) {
  IEPrTextList pending;
  port_->pendingText = &pending;
  Write("abc", {0.5f, 0.7f, 0.5f}, {0.5f, 0.6f, 0.5f});
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].font, &font_);
  EXPECT_EQ(std::string(pending[0].codes.begin(), pending[0].codes.end()), "a");
  EXPECT_EQ(std::string(pending[1].codes.begin(), pending[1].codes.end()), "bc");
  EXPECT_NE(Take().find("(a) show\n(bc)\n"), std::string::npos);
  // At the page's top level nothing is queued.
  port_->pendingText = nullptr;
}

}  // namespace
