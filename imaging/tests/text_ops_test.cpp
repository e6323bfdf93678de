// Text state, text objects and the text-showing operators run over compiled pages: positioning,
// the rendering matrix, errors, listeners, counting, Type 3 usage and the marks of bounds passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "imaging/content/ip_parser.h"
#include "imaging/tests/text_ops_env.h"
#include "imaging/text/ie_text_metrics.h"
#include "postscript/port/pd_page_t3_usage.h"
#include "testing/test_support.h"

namespace {

constexpr ASUns32 kBounds = kIPExecCollectBounds;

bool NearMatrix(const ASRealMatrix& m, float a, float b, float c, float d, float h, float v) {
  const float got[6] = {m.a, m.b, m.c, m.d, m.h, m.v};
  const float want[6] = {a, b, c, d, h, v};
  for (int i = 0; i < 6; ++i)
    if (std::fabs(got[i] - want[i]) > 1e-3f) return false;
  return true;
}

TEST_F(TextOpsTest, PositioningMovesTheLineMatrixAndLeading) {
  struct Case {
    const char* content;
    ASRealMatrix line;
    float negatedLeading;
  } cases[] = {
      {"BT 12 TL 72 700 Td T* ET", {1, 0, 0, 1, 72, 688}, -12},
      {"BT 72 700 Td 0 -14 TD ET", {1, 0, 0, 1, 72, 686}, -14},
      {"BT 0 -14 TD T* 2 0 0 2 5 5 Tm T* ET", {2, 0, 0, 2, 5, -23}, -14},
      // The shown string moved the text position; Td starts again from the line matrix.
      {"BT /F1 10 Tf 72 700 Td (AB) Tj 5 0 Td ET", {1, 0, 0, 1, 77, 700}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    ASSERT_NE(Make(c.content), nullptr);
    ASSERT_EQ(Run(kBounds), 0u);
    const IEGStateRec& g = State();
    EXPECT_TRUE(
        NearMatrix(g.textMatrix, c.line.a, c.line.b, c.line.c, c.line.d, c.line.h, c.line.v));
    EXPECT_EQ(g.textLineOrigin.h, c.line.h);
    EXPECT_EQ(g.textLineOrigin.v, c.line.v);
    EXPECT_EQ(g.lineOriginOverrides, 0);
    EXPECT_EQ(g.negatedLeading, c.negatedLeading);
    EXPECT_EQ(g.textObjectDepth, 0);
  }
}

TEST_F(TextOpsTest, RenderingMatrixTakesSizeScalingAndRiseAndIsCachedUntilItChanges) {
  ASSERT_NE(Make("BT /F1 10 Tf 2 1 0 1 0 0 Tm 50 Tz 3 Ts ET"), nullptr);
  ASSERT_EQ(Run(0), 0u);
  EXPECT_NE(State().font, -1);
  EXPECT_EQ(State().horizontalScaling, 0.5f);
  // Tz 50 halves a and b: 0.5 x 10 x (2, 1); the rise lifts the origin by 3.
  EXPECT_TRUE(NearMatrix(machine_->GetTextRenderingMatrix(), 10, 5, 0, 10, 0, 3));
  EXPECT_EQ(State().textMatrixChanged, 0);
  // Character spacing leaves the cache alone; a new size refreshes it.
  State().fontSize = 20;
  EXPECT_EQ(machine_->GetTextRenderingMatrix().d, 10);
  State().textMatrixChanged = 1;
  EXPECT_EQ(machine_->GetTextRenderingMatrix().d, 20);
}

TEST_F(TextOpsTest, RenderModeOutOfRangeIsStoredThenRaised) {
  ASSERT_NE(Make("BT /F1 10 Tf 8 Tr (A) Tj ET"), nullptr);
  EXPECT_EQ(Run(kBounds), kIPErrTextArgRange);
  EXPECT_EQ(State().textRenderMode, 8);
  EXPECT_EQ(IETextRenderBits(8), 0);
  EXPECT_EQ(IETextRenderBits(-1), 0);
  EXPECT_EQ(IETextRenderBits(3), 0);
  EXPECT_EQ(IETextRenderBits(7), kIETextClip);
  EXPECT_EQ(IETextRenderBits(2), kIETextFill | kIETextStroke);
  // A text object cannot begin while clipping text waits.
  ASSERT_NE(Make("BT ET"), nullptr);
  State().textClipPending = 1;
  EXPECT_EQ(Run(kBounds), kIPErrTextOutlineOp);
  State().textClipPending = 0;
}

TEST_F(TextOpsTest, ShowingWithoutAFontRaisesAndCountsNothing) {
  for (const char* show : {"(AB) Tj", "[(AB)] TJ", "(AB) '", "1 2 (AB) \""}) {
    SCOPED_TRACE(show);
    ASSERT_NE(Make(std::string("BT ") + show + " ET"), nullptr);
    EXPECT_EQ(Run(kBounds | kIPExecCollectXObjectBounds), kIEErrNoFont);
    EXPECT_EQ(machine_->shownCodeCount, 0u);
    // Nothing was read: the quote's spacings stay.
    EXPECT_EQ(State().wordSpacing, 0);
  }
  ASSERT_NE(Make("BT /F1 10 Tf (XY) Tj ET BT 1 2 (AB) \" ET"), nullptr);
  ASSERT_EQ(Run(kBounds), 0u);
  EXPECT_EQ(machine_->shownCodeCount, 4u);
  EXPECT_EQ(State().wordSpacing, 1);
  EXPECT_EQ(State().charSpacing, 2);
}

TEST_F(TextOpsTest, ListenersHearEachShowAndGlyphMetrics) {
  ASSERT_NE(Make("BT /F1 10 Tf 72 700 Td (AB) Tj [-500 (A) 250 (B)] TJ ET 500 0 d0 "
                 "1 2 3 4 5 6 d1"),
            nullptr);
  ASSERT_EQ(Run(kIPExecSecondClient | kIPExecClientCallback), 0u);
  std::vector<ASInt32> kinds;
  for (const Event& e : events) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<ASInt32>{1, 2, 8, 9}));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2].values, (std::vector<ASFixed>{0x01F40000, 0}));
  EXPECT_EQ(events[3].values,
            (std::vector<ASFixed>{0x10000, 0x20000, 0x30000, 0x40000, 0x50000, 0x60000}));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].codes, "AB");
  EXPECT_EQ(runs[0].event.isArray, 0);
  EXPECT_NEAR(runs[0].start.h, 72, 1e-3);
  // The TJ's leading -500 moved its recorded start; B follows A moved back by 2.5.
  EXPECT_EQ(runs[1].codes, "A");
  EXPECT_EQ(runs[1].event.isArray, 1);
  EXPECT_NEAR(runs[1].start.h, 72 + 13.34 + 5, 1e-3);
  EXPECT_EQ(runs[1].event.dh, 0);
  EXPECT_EQ(runs[2].codes, "B");
  EXPECT_EQ(runs[2].event.firstCode, 1);
  EXPECT_NEAR(runs[1].start.h + runs[2].event.dh, 72 + 13.34 + 5 + 6.67 - 2.5, 1e-3);
  EXPECT_EQ(runs[2].event.dv, 0);
  EXPECT_EQ(machine_->shownCodeCount, 4u);
}

TEST_F(TextOpsTest, AListenerAnsweringZeroStopsAfterTheShowThatAsked) {
  ASSERT_NE(Make("BT /F1 10 Tf (AB) Tj (CDE) Tj ET"), nullptr);
  answer = 0;
  ASSERT_EQ(Run(kIPExecClientCallback), 0u);
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(machine_->stopped, 1);
  EXPECT_EQ(machine_->shownCodeCount, 2u);
}

TEST_F(TextOpsTest, BoundsPassMeasuresTextObjectsAndGathersTheirRuns) {
  ASSERT_NE(Make("BT /F1 10 Tf 72 700 Td (AB) Tj 0 -20 Td 1 Tr 2 w (A) Tj ET"), nullptr);
  ASSERT_EQ(Run(kBounds | kIPExecCollectXObjectBounds), 0u);
  // The object's record is the first record of the page's content.
  const IPChunk* records = parser_->ChunkAtSlot(parser_->StartCursor().pair[2].slot);
  ASSERT_NE(records, nullptr);
  ASRealRect object;
  std::memcpy(&object, records->bytes->data, sizeof object);
  EXPECT_EQ(IPReadAt<ASUns32>(records->bytes->data + 16), kIPTextObjectMeasured);
  // Both runs, the second grown by the stroke (2 on each side), through the identity.
  EXPECT_TRUE(Near(object, machine_->markBounds.x0, machine_->markBounds.y0,
                   machine_->markBounds.x1, machine_->markBounds.y1));
  EXPECT_LE(object.x0, 72 - 2);
  EXPECT_GE(object.x1, 85.34);
  EXPECT_LE(object.y0, 680 - 2);
  EXPECT_EQ(object.x0, std::floor(object.x0));
  EXPECT_EQ(machine_->shownCodeCount, 3u);
  // Measured records answer their bounds again and add nothing.
  machine_->markBounds = {1e30f, 1e30f, -1e30f, -1e30f};
  machine_->current->execCursor = parser_->StartCursor();
  ASSERT_EQ(Run(kBounds | kIPExecCollectXObjectBounds), 0u);
  EXPECT_GT(machine_->markBounds.x0, machine_->markBounds.x1);
}

TEST_F(TextOpsTest, Type3UsageNotesEveryShownCodeOfTheFont) {
  ASSERT_NE(Make("BT /T3 10 Tf 3 Tr (AB) Tj [() 100 (C)] TJ /F1 10 Tf (BC) Tj ET"), nullptr);
  machine_->t3UsageMode = 1;
  ASSERT_EQ(Run(0), 0u);
  PageT3Usage* usage = parser_->T3Usage();
  ASSERT_NE(usage, nullptr);
  EXPECT_EQ(usage->Count(), 1u);
  const ASInt32 fontIndex =
      static_cast<ASInt32>(machine_->current->pageFonts->FindFontIndex(CTesselStringAtom("T3")));
  auto* entry = usage->Find(fontIndex);
  ASSERT_NE(entry, nullptr);
  std::string used;
  for (int code = 0; code < 256; ++code)
    if (entry->used[code]) used += static_cast<char>(code);
  EXPECT_EQ(used, "ABC");
  EXPECT_EQ(machine_->shownCodeCount, 5u);
}

// Glyphs as the text-run listener tells their strings: each one's origin after the advances of
// the bytes before it in its string, and where its own width ends (spacing not included).
struct Glyph {
  char code;
  float h, v;
  float endH;
};
std::vector<Glyph> Origins(const std::vector<TextOpsTest::RunEvent>& runs) {
  std::vector<Glyph> out;
  for (const TextOpsTest::RunEvent& r : runs) {
    float h = r.start.h + r.event.dh, v = r.start.v + r.event.dv;
    for (const char c : r.codes) {
      const auto byte = static_cast<ASUns8>(c);
      auto through = [&](float w) {
        const ASRealPoint along{w, 0};
        ASRealPoint d;
        ASRealMatrixTransformDelta(&d, &r.matrix, &along);
        return d;
      };
      const ASRealPoint width = through(IEStringAdvance(r.event.font, &byte, 1, 0, 0, r.fontSize));
      out.push_back({c, h, v, h + width.h});
      const ASRealPoint step = through(
          IEStringAdvance(r.event.font, &byte, 1, r.charSpacing, r.wordSpacing, r.fontSize));
      h += step.h;
      v += step.v;
    }
  }
  return out;
}

// Words of a line: from the first glyph's origin to the last glyph's end.
struct Word {
  float x0, x1, baseline;
};

// One case a line, its words as pdftotext -bbox-layout finds them on the same page (x from
// xMin and xMax, the baseline 792 - yMax + 0.207 x size).
TEST_F(TextOpsTest, GlyphOriginsMatchWhatPdftotextFinds) {
  struct Case {
    const char* show;         // after "/F1 10 Tf 72 y Td"
    std::vector<Word> words;  // relative baseline: 0 is the line's y
  } cases[] = {
      {"(AB) Tj", {{72, 85.34f, 0}}},
      {"1 Tc (AB) Tj", {{72, 86.34f, 0}}},
      {"2 Tw (A B) Tj", {{72, 78.67f, 0}, {83.45f, 90.12f, 0}}},
      {"50 Tz (AB) Tj", {{72, 78.67f, 0}}},
      {"[(A) 500 (B)] TJ", {{72, 80.34f, 0}}},
      {"[-250 (AB)] TJ", {{74.5f, 87.84f, 0}}},
      {"[-500 (A) 250 (B)] TJ", {{77, 87.84f, 0}}},
      {"200 Tz [(A) 250 (B)] TJ", {{72, 93.68f, 0}}},
      {"12 TL T* (AB) Tj", {{72, 85.34f, -12}}},
      {"3 Ts (AB) Tj", {{72, 85.34f, 3}}},
      {"12 TL 2 1 (A B) \"", {{72, 78.67f, -12}, {85.45f, 92.12f, -12}}},
      {"1 Tr (AB) Tj", {{72, 85.34f, 0}}},
      {"2 Tr (AB) Tj", {{72, 85.34f, 0}}},
  };
  auto lineY = [](size_t i) { return 700.0f - 30.0f * static_cast<float>(i); };
  auto lineOf = [](float baseline) { return static_cast<int>(std::lround((700 - baseline) / 30)); };
  std::string content;
  for (size_t i = 0; i < std::size(cases); ++i)
    content += "q BT /F1 10 Tf 72 " + std::to_string(static_cast<int>(lineY(i))) + " Td " +
               cases[i].show + " ET Q\n";
  ASSERT_NE(Make(content), nullptr);
  ASSERT_EQ(Run(kIPExecSecondClient), 0u);
  std::map<int, std::vector<Word>> ours;
  bool open = false;
  for (const Glyph& g : Origins(runs)) {
    std::vector<Word>& line = ours[lineOf(g.v)];
    if (g.code == ' ') {
      open = false;
      continue;
    }
    if (!open || line.empty()) line.push_back({g.h, g.endH, g.v});
    line.back().x1 = std::max(line.back().x1, g.endH);
    open = true;
  }
  auto compare = [&](const std::vector<Word>& got, const std::vector<Word>& want, float y) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_NEAR(got[k].x0, want[k].x0, 0.01);
      EXPECT_NEAR(got[k].x1, want[k].x1, 0.01);
      EXPECT_NEAR(got[k].baseline, y + want[k].baseline, 0.01);
    }
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].show);
    compare(ours[static_cast<int>(i)], cases[i].words, lineY(i));
  }
  if (!lark_testing::HaveProgram("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  lark_testing::TempDir dir;
  lark_testing::WriteFile(dir / "page.pdf", PdfText(content));
  std::string html;
  ASSERT_EQ(lark_testing::RunProcess(
                {"pdftotext", "-bbox-layout", (dir / "page.pdf").string(), "-"}, "", &html),
            0);
  std::map<int, std::vector<Word>> theirs;
  for (size_t at = html.find("<word "); at != std::string::npos; at = html.find("<word ", at + 1)) {
    float x0 = 0, x1 = 0, y1 = 0;
    if (std::sscanf(html.c_str() + at, "<word xMin=\"%f\" yMin=\"%*f\" xMax=\"%f\" yMax=\"%f\">",
                    &x0, &x1, &y1) != 3)
      continue;
    const Word w{x0, x1, 792 - y1 + 2.07f};
    theirs[lineOf(w.baseline)].push_back(w);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string("pdftotext: ") + cases[i].show);
    std::vector<Word>& words = theirs[static_cast<int>(i)];
    std::sort(words.begin(), words.end(), [](const Word& a, const Word& b) { return a.x0 < b.x0; });
    for (Word& w : words) w.baseline -= lineY(i);
    compare(ours[static_cast<int>(i)], words, lineY(i));
  }
}

TEST_F(TextOpsTest, RotatedTextMatrixPlacesGlyphsAlongItsBaseline) {
  ASSERT_NE(Make("BT /F1 10 Tf 0 1 -1 0 300 300 Tm (AB) Tj 12 TL T* (A) Tj 3 Ts (A) ' ET"),
            nullptr);
  ASSERT_EQ(Run(kIPExecSecondClient), 0u);
  const std::vector<Glyph> glyphs = Origins(runs);
  ASSERT_EQ(glyphs.size(), 4u);
  EXPECT_NEAR(glyphs[0].h, 300, 1e-3);
  EXPECT_NEAR(glyphs[0].v, 300, 1e-3);
  EXPECT_NEAR(glyphs[1].h, 300, 1e-3);
  EXPECT_NEAR(glyphs[1].v, 306.67, 1e-3);
  // T* moves 12 down the text's own y axis, here +x on the page; the rise lifts the other way.
  EXPECT_NEAR(glyphs[2].h, 312, 1e-3);
  EXPECT_NEAR(glyphs[2].v, 300, 1e-3);
  EXPECT_NEAR(glyphs[3].h, 324 - 3, 1e-3);
}

}  // namespace
