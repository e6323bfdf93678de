// Text artwork in DejaVu Sans: the line layout, the font chosen for the text, the form's box, the
// refusals, and text stamped on real pages read back by qpdf, poppler and Ghostscript.
#include "editing/pde_artwork_text.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "document/pd_doc_save.h"
#include "editing/fonts/pd_font_cid_system_info.h"
#include "editing/fonts/pde_font_create.h"
#include "editing/fonts/pde_sys_font_text.h"
#include "editing/pde_contents.h"
#include "editing/tests/editing_env.h"
#include "editing/tests/pde_font_env.h"
#include "imaging/ip_services.h"
#include "optional-content/pd_watermark_spec.h"

namespace pdefont_test {
namespace {

constexpr char kDejaVuFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

ASText Utf16(const std::u16string& s) { return ASTextFromUnicode(s.c_str(), kUTF16HostEndian); }

std::vector<double> Numbers(CosObj array) {
  std::vector<double> out;
  for (ASInt32 i = 0; CosObjGetType(array) == CosArray && i < CosArrayLength(array); ++i)
    out.push_back(CosFloatValue(CosArrayGet(array, i)));
  return out;
}

// fontTools' answers about DejaVu Sans (the system Python has it, as the face helpers use).
std::string FontFacts(const std::string& code, const std::string& input = {}) {
  std::string out;
  const int rc = lark_testing::RunProcess(
      {"/usr/bin/python3", "-c",
       std::string("import sys\nfrom fontTools.ttLib import TTFont\nf = TTFont('") + kDejaVuFile +
           "')\n" + code},
      input, &out);
  return rc == 0 ? out : std::string();
}

class TextArtworkTest : public FontTest {
 protected:
  void SetUp() override {
    FontTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sys_ = NewSysFont("DejaVuSans");
    ASSERT_NE(sys_, nullptr);
  }
  void TearDown() override {
    for (ASText t : texts_) ASTextDestroy(t);
    if (sys_) PDERelease(sys_);
    FontTest::TearDown();
  }
  ASText Keep(ASText t) {
    texts_.push_back(t);
    return t;
  }
  // A simple WinAnsi font of DejaVu Sans, released at tear-down.
  PDEFont WinAnsiFont(ASUns32 flags = kPDEFontCreateEmbedded) {
    PDEFont font = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                PDESysEncoding enc = PDESysEncodingNewFromNames(A("WinAnsiEncoding"), nullptr);
                font = PDEFontNewFromSysFontAndEncoding(sys_, enc, static_cast<ASAtom>(-1), flags);
                PDERelease(enc);
              }),
              0u);
    if (font) fonts_.push_back(font);
    return font;
  }
  // Letter pages, each with a coloured rectangle at its own place near the lower left.
  PDDoc Pages(const std::string& name, int count = 3) {
    const std::string bytes = lark_testing::RunPython(
        "import sys\nsys.path.insert(0, '" LARK_SOURCE_DIR
        "/testing')\nimport pdfgen\n"
        "sys.stdout.buffer.write(pdfgen.build_pdf([pdfgen.indexed_rect_page(i, 612, 792) "
        "for i in range(" +
        std::to_string(count) + ")]))\n");
    return OpenBytes(name, bytes);
  }
  PDWatermarkTextSpec TextSpec(ASText text) {
    PDWatermarkTextSpec t{};
    t.size = sizeof t;
    t.text = text;
    t.textAlign = 1;
    t.sysFontName = A("DejaVuSans");
    t.fontSize = 72;
    t.colorSpace = 0;
    return t;
  }
  static PDWatermarkSpec Placement() {
    PDWatermarkSpec s{};
    s.size = sizeof s;
    s.firstPage = -3;
    s.lastPage = -2;
    s.onTop = s.onScreen = s.onPrint = 1;
    s.horizAlign = s.vertAlign = 1;
    s.scale = 1;
    s.opacity = 1;
    return s;
  }
  // The form's first font resource.
  static CosObj FormFont(CosObj form) {
    const CosObj fonts = CosDictGet(CosDictGet(CosStreamDict(form), A("Resources")), A("Font"));
    CosObj found = CosNewNull();
    CosObjEnum(
        fonts,
        [](CosObj, CosObj value, void* data) -> ASBool {
          *static_cast<CosObj*>(data) = value;
          return false;
        },
        &found);
    return found;
  }

  PDESysFont sys_ = nullptr;
  std::vector<ASText> texts_;
};

// Baselines step down by the size plus the engine's line gap; each line lines up on x = 0 by the
// alignment, the next line starting again at 0.
TEST_F(TextArtworkTest, LinesStackByTheGapAndLineUpByTheAlignment) {
  PDEFont font = WinAnsiFont();
  ASSERT_NE(font, nullptr);
  std::istringstream facts(FontFacts(
      "h = f['hhea']; e = f['head'].unitsPerEm\n"
      "print((h.ascent - h.descent + h.lineGap) / e)\n"));
  double gap = 0;
  ASSERT_TRUE(facts >> gap);
  ASText text = Keep(ASTextFromPDFTextStr("WWWW\nWW\r\nW"));
  const std::string lines[] = {"WWWW", "WW", "W"};
  for (ASUns16 alignment : {0, 1, 2}) {
    SCOPED_TRACE(alignment);
    PDEText element = PDETextCreate();
    double x = 0, y = 0;
    ASSERT_EQ(RaisedBy([&] {
                PDETextAddWatermarkLines(text, element, font, 20, nullptr, 0, alignment, &x, &y);
              }),
              0u);
    ASSERT_EQ(PDETextGetNumRuns(element), 3);
    for (int i = 0; i < 3; ++i) {
      ASFixedMatrix m;
      PDETextGetStrokeMatrix(element, kPDETextRun, i, &m);
      const double w = Width(font, lines[i]) * 20 / 1000.0;
      const double expectedX = alignment == 0 ? 0 : alignment == 1 ? -w / 2 : -w;
      EXPECT_NEAR(ASFixedToDouble(m.h), expectedX, 0.01) << i;
      EXPECT_NEAR(ASFixedToDouble(m.v), -20.0 * (i + 1) - i * gap, 0.01) << i;
      EXPECT_NEAR(ASFixedToDouble(m.a), 20, 1e-4);
      EXPECT_EQ(PDETextGetTextLength(element, kPDETextRun, i), static_cast<ASInt32>(lines[i].size()));
    }
    PDERelease(element);
  }
  // No font, no text or no size: nothing.
  PDEText element = PDETextCreate();
  double x = 0, y = 0;
  PDETextAddWatermarkLines(text, element, font, 0, nullptr, 0, 0, &x, &y);
  PDETextAddWatermarkLines(text, element, nullptr, 20, nullptr, 0, 0, &x, &y);
  PDETextAddWatermarkLines(nullptr, element, font, 20, nullptr, 0, 0, &x, &y);
  EXPECT_EQ(PDETextGetNumRuns(element), 0);
  PDERelease(element);
}

// Host-encoded bytes for a script, the engine's glyph ids (high byte first) for -1, nothing for an
// empty text.
TEST_F(TextArtworkTest, TextBecomesHostBytesOrGlyphIds) {
  const std::u16string cyrillic = u"\u041F\u0440\u0438\u0432\u0435\u0442";
  const std::string ids = FontFacts(
      "c = f.getBestCmap()\n"
      "print(' '.join(str(f.getGlyphID(c[ord(ch)])) for ch in sys.stdin.read()))\n",
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  std::string expected;
  std::istringstream in(ids);
  for (int g; in >> g;) expected += {static_cast<char>(g >> 8), static_cast<char>(g & 0xFF)};
  ASSERT_EQ(expected.size(), 12u) << ids;

  struct Case {
    ASText text;
    ASScript script;
    bool made;
    std::string codes;
    bool anyFont = false;  // no system font: an installed one of the text's script
  } cases[] = {
      {Keep(ASTextFromPDFTextStr("DRAFT")), 0, true, "DRAFT"},
      {Keep(Utf16(cyrillic)), -1, true, expected},
      {Keep(ASTextFromPDFTextStr("")), 0, false, ""},
      {Keep(ASTextFromPDFTextStr("")), -1, false, ""},
      {Keep(ASTextFromPDFTextStr("DRAFT")), -1, true, "", true},
  };
  for (const Case& c : cases) {
    ASUns8* codes = nullptr;
    ASInt32 length = -1;
    ASBool made = false;
    ASSERT_EQ(RaisedBy([&] {
                made = PDESysFontTextToCodes(c.text, &codes, &length, c.anyFont ? nullptr : sys_,
                                             c.script);
              }),
              0u);
    EXPECT_EQ(made != 0, c.made) << c.codes;
    if (c.anyFont) {
      // Two bytes a character, and every glyph found.
      ASSERT_EQ(length, 10);
      for (int i = 0; i < 10; i += 2) EXPECT_NE(codes[i] << 8 | codes[i + 1], 0) << i;
    } else {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(codes), codes ? length : 0), c.codes);
    }
    ASFree(codes);
  }
}

// Roman text gets a simple WinAnsi font with a byte a character; Cyrillic an Identity-H font
// whose codes are glyph ids; the form's box holds only the drawn runs.
TEST_F(TextArtworkTest, TheScriptChoosesTheFont) {
  PDDoc doc = Pages("fonts.pdf");
  ASSERT_NE(doc, nullptr);
  const PDWatermarkSpec placement = Placement();
  const std::u16string cyrillic = u"\u041F\u0440\u0438\u0432\u0435\u0442";
  struct Case {
    ASText text;
    const char* subtype;
    const char* encoding;
  } cases[] = {{Keep(ASTextFromPDFTextStr("DRAFT")), "TrueType", "WinAnsiEncoding"},
               {Keep(Utf16(cyrillic)), "Type0", "Identity-H"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subtype);
    const PDWatermarkTextSpec text = TextSpec(c.text);
    CosObj form = CosNewNull();
    ASSERT_EQ(RaisedBy([&] { PDDocApplyTextWatermarkEx(doc, &text, &placement, &form); }), 0u);
    ASSERT_EQ(CosObjGetType(form), CosStream);
    const CosObj font = FormFont(form);
    ASSERT_EQ(CosObjGetType(font), CosDict);
    EXPECT_EQ(T(CosNameValue(CosDictGet(font, A("Subtype")))), c.subtype);
    EXPECT_EQ(T(CosNameValue(CosDictGet(font, A("Encoding")))), c.encoding);
    // The pending parts reached the target's font: widths and the program.
    const bool composite = std::string(c.subtype) == "Type0";
    const CosObj described =
        composite ? CosArrayGet(CosDictGet(font, A("DescendantFonts")), 0) : font;
    EXPECT_EQ(CosObjGetType(CosDictGet(described, A(composite ? "W" : "Widths"))), CosArray);
    EXPECT_EQ(CosObjGetType(CosDictGet(CosDictGet(described, A("FontDescriptor")), A("FontFile2"))),
              CosStream);
    if (!composite) {
      EXPECT_NE(StreamText(form).find("(DRAFT)"), std::string::npos) << StreamText(form);
    } else {
      // A TrueType face laid out by glyph ids names the identity collection.
      const CosObj info = CosDictGet(described, A("CIDSystemInfo"));
      auto str = [&](const char* key) {
        ASInt32 n = 0;
        const char* bytes = CosStringValue(CosDictGet(info, A(key)), &n);
        return std::string(bytes ? bytes : "", static_cast<size_t>(n));
      };
      EXPECT_EQ(str("Ordering"), "Identity");
      EXPECT_EQ(str("Registry"), ASAtomGetString(PDESysEncodingCJKRegistry()));
      EXPECT_EQ(CosIntegerValue(CosDictGet(info, A("Supplement"))), 0);
    }
    // The box: 72 pt text centred on x = 0 around its baseline at y = -72.
    const std::vector<double> box = Numbers(CosDictGet(CosStreamDict(form), A("BBox")));
    ASSERT_EQ(box.size(), 4u);
    EXPECT_NEAR(box[0], -box[2], 8);
    EXPECT_GT(box[2], 72);
    EXPECT_LT(box[1], -72);
    EXPECT_GT(box[3], -72);
    EXPECT_LT(box[3] - box[1], 2 * 72);
  }
  // An empty text draws nothing: an empty box.
  const PDWatermarkTextSpec empty = TextSpec(Keep(ASTextFromPDFTextStr("")));
  CosObj form = CosNewNull();
  ASSERT_EQ(RaisedBy([&] { PDDocApplyTextWatermarkEx(doc, &empty, &placement, &form); }), 0u);
  EXPECT_EQ(Numbers(CosDictGet(CosStreamDict(form), A("BBox"))), (std::vector<double>{0, 0, 0, 0}));
}

// A font given in the record is the caller's: used, neither released nor written.
TEST_F(TextArtworkTest, AGivenFontStaysTheCallers) {
  PDDoc doc = Pages("given.pdf");
  ASSERT_NE(doc, nullptr);
  // Its subset program waits for the caller to write it.
  PDEFont font = WinAnsiFont(kPDEFontCreateEmbedded | kPDEFontCreateSubset);
  ASSERT_NE(font, nullptr);
  const ASUns32 pending = PDEFontGetPendingWrites(font);
  EXPECT_NE(pending & kPDEFontPendingWrites, 0u);
  PDWatermarkTextSpec text = TextSpec(Keep(ASTextFromPDFTextStr("DRAFT")));
  text.font = font;
  text.sysFontName = A("NoSuchFont");
  const PDWatermarkSpec placement = Placement();
  CosObj form = CosNewNull();
  ASSERT_EQ(RaisedBy([&] { PDDocApplyTextWatermarkEx(doc, &text, &placement, &form); }), 0u);
  EXPECT_EQ(PDEFontGetPendingWrites(font), pending) << std::hex << pending;
  EXPECT_EQ(CosObjGetType(CosDictGet(CosDictGet(FormFont(form), A("FontDescriptor")), A("FontFile2"))), CosNull);
  // Still alive and usable: the record's reference was never dropped.
  EXPECT_GT(Width(font, "W"), 0);
}

std::string PageText(const std::filesystem::path& pdf, int page) {
  std::string out;
  const std::string n = std::to_string(page);
  if (lark_testing::RunProcess({"pdftotext", "-f", n, "-l", n, "-enc", "UTF-8", pdf.string(), "-"},
                               "", &out) != 0)
    return "(pdftotext failed) " + out;
  return out;
}

// Saved, the stamped pages pass qpdf and Ghostscript; poppler extracts the text from each page
// and draws it only inside the artwork's place: centred in the content, at the annotation's
// Rect, or not at all when the group is off for printing (the default configuration).
TEST_F(TextArtworkTest, StampedPagesReadBackInTheTools) {
  for (const char* tool : {"qpdf", "pdftotext", "pdftoppm", "gs"})
    ASSERT_TRUE(lark_testing::HaveProgram(tool)) << tool << " is needed (scripts/deps.sh)";
  // Stamping into the content goes through the thread's page-content cache, as the library's
  // start provides it.
  ASSERT_EQ(RaisedBy([] { PageContentCacheInit(); }), 0u);
  struct CacheEnd {
    ~CacheEnd() { EXPECT_EQ(RaisedBy([] { PageContentCacheTerminate(); }), 0u); }
  } cacheEnd;
  const std::u16string cyrillic = u"\u041F\u0440\u0438\u0432\u0435\u0442";
  struct Case {
    const char* name;
    ASText text;
    const char* extracted;  // UTF-8
    ASUns16 asAnnotation, onPrint;
    bool drawn;
  } cases[] = {
      {"content", Keep(ASTextFromPDFTextStr("DRAFT")), "DRAFT", 0, 1, true},
      {"cyrillic", Keep(Utf16(cyrillic)),
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 0, 1, true},
      {"annotation", Keep(ASTextFromPDFTextStr("DRAFT")), "DRAFT", 1, 1, true},
      {"printoff", Keep(ASTextFromPDFTextStr("DRAFT")), nullptr, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = std::string(c.name) + ".pdf";
    PDDoc doc = Pages(original);
    ASSERT_NE(doc, nullptr);
    const PDWatermarkTextSpec text = TextSpec(c.text);
    PDWatermarkSpec placement = Placement();
    placement.asAnnotation = c.asAnnotation;
    placement.onPrint = c.onPrint;
    CosObj form = CosNewNull();
    ASSERT_EQ(RaisedBy([&] { PDDocApplyTextWatermarkEx(doc, &text, &placement, &form); }), 0u);
    // Where the drawing may be, in page space: the Rect, or the BBox centred on the page.
    std::vector<double> area;
    if (c.asAnnotation) {
      PDPage page = PDDocAcquirePage(doc, 0);
      area = Numbers(CosDictGet(CosArrayGet(CosDictGet(PDPageGetCosObj(page), A("Annots")), 0),
                                A("Rect")));
      PDPageRelease(page);
    } else {
      const std::vector<double> b = Numbers(CosDictGet(CosStreamDict(form), A("BBox")));
      ASSERT_EQ(b.size(), 4u);
      const double w = b[2] - b[0], h = b[3] - b[1];
      area = {306 - w / 2, 396 - h / 2, 306 + w / 2, 396 + h / 2};
    }
    ASSERT_EQ(area.size(), 4u);
    const std::string stamped = std::string(c.name) + "-stamped.pdf";
    ASSERT_EQ(RaisedBy([&] {
                PDDocSave(doc, kPDSaveFull, Path(stamped), nullptr, nullptr, nullptr);
              }),
              0u);
    std::string report;
    EXPECT_TRUE(QpdfCheck(File(stamped), &report)) << report;
    EXPECT_EQ(lark_testing::RunProcess({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER",
                                        "-sDEVICE=nullpage", File(stamped).string()},
                                       "", &report),
              0)
        << report;
    EXPECT_EQ(report.find("Error"), std::string::npos) << report;
    for (int page = 1; page <= 3; ++page) {
      SCOPED_TRACE(page);
      if (c.extracted) EXPECT_NE(PageText(File(stamped), page).find(c.extracted), std::string::npos);
      const std::string before = editing_test::RenderLetterPageGray(File(original), page, &report);
      const std::string after = editing_test::RenderLetterPageGray(File(stamped), page, &report);
      ASSERT_FALSE(before.empty() || after.empty()) << report;
      int inside = 0, strays = 0;
      for (int y = 0; y < 792; ++y)
        for (int x = 0; x < 612; ++x) {
          const size_t at = static_cast<size_t>(y) * 612 + x;
          if (before[at] == after[at]) continue;
          const double px = x + 0.5, py = 792 - (y + 0.5);
          const bool in = px >= area[0] - 2 && px <= area[2] + 2 && py >= area[1] - 2 &&
                          py <= area[3] + 2;
          (in ? inside : strays) += 1;
        }
      EXPECT_EQ(strays, 0);
      if (c.drawn)
        EXPECT_GT(inside, 500);
      else
        EXPECT_EQ(inside, 0);
    }
  }
}

ASInt16 Refuse(PDDoc, ASInt32, ASInt32, void*) { return 1; }

// Refusals come before anything changes: a colour selector outside 0..2, a document that
// refuses changes, an unknown installed font; records too small do nothing.
TEST_F(TextArtworkTest, RefusalsLeaveThePagesAlone) {
  PDDoc doc = Pages("refused.pdf");
  ASSERT_NE(doc, nullptr);
  const CosDoc cos = PDDocGetCosDoc(doc);
  auto contents = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < 3; ++i) {
      PDPage page = PDDocAcquirePage(doc, i);
      CosObj c = CosDictGet(PDPageGetCosObj(page), A("Contents"));
      out.push_back(CosObjGetType(c) == CosStream ? StreamText(c) : "?");
      out.back() += CosObjGetType(CosDictGet(PDPageGetCosObj(page), A("Annots"))) == CosArray
                        ? "+annots"
                        : "";
      PDPageRelease(page);
    }
    return out;
  };
  const std::vector<std::string> before = contents();
  const PDWatermarkSpec placement = Placement();
  PDWatermarkTextSpec text = TextSpec(Keep(ASTextFromPDFTextStr("DRAFT")));
  text.colorSpace = 3;
  EXPECT_EQ(RaisedBy([&] { PDDocApplyTextWatermarkEx(doc, &text, &placement, nullptr); }),
            kBadParm);
  text.colorSpace = 1;
  text.sysFontName = A("NoSuchFont");
  EXPECT_NE(RaisedBy([&] { PDDocApplyTextWatermark(doc, &text, &placement); }), 0u);
  text.sysFontName = A("DejaVuSans");
  PDWatermarkSpec small = placement;
  small.size = 3;
  EXPECT_EQ(RaisedBy([&] { PDDocApplyTextWatermarkEx(doc, &text, &small, nullptr); }), 0u);
  PDWatermarkTextSpec smallText = text;
  smallText.size = 2;
  EXPECT_EQ(RaisedBy([&] { PDDocApplyTextWatermark(doc, &smallText, &placement); }), 0u);
  EXPECT_EQ(contents(), before);
  (void)cos;

  editing_test::AskingDoc asking(Refuse);
  ASSERT_NE(asking.doc, nullptr);
  EXPECT_EQ(RaisedBy([&] { PDDocApplyTextWatermark(asking.doc, &text, &placement); }), 0x40030028u);
  EXPECT_EQ(RaisedBy([&] { PDDocApplyTextWatermarkEx(asking.doc, &text, &placement, nullptr); }),
            0x40030028u);
  PDDocSetSecurityHandlerEntry(asking.doc, nullptr);
  PDDocClose(asking.doc);
}

std::vector<ASInt32> gCalls;

// The whole operation reports to a full monitor (begin -1, duration as -100 - d, values, end -2);
// a cancel at once changes nothing, calls no monitor and hands out no form; an unknown font's
// failure still ends the operation.
TEST_F(TextArtworkTest, ProgressAndCancel) {
  PDDoc doc = Pages("progress.pdf");
  ASSERT_NE(doc, nullptr);
  ASProgressMonitorRec monitor{};
  monitor.size = sizeof monitor;
  monitor.beginOperation = [](void*) { gCalls.push_back(-1); };
  monitor.endOperation = [](void*) { gCalls.push_back(-2); };
  monitor.setDuration = [](ASInt32 d, void*) { gCalls.push_back(-100 - d); };
  monitor.setCurrValue = [](ASInt32 v, void*) { gCalls.push_back(v); };
  PDWatermarkSpec placement = Placement();
  placement.progMon = &monitor;
  placement.firstPage = 1;
  placement.lastPage = 7;  // three pages: 1 and 2 stamped, the duration from the range as given
  PDWatermarkTextSpec text = TextSpec(Keep(ASTextFromPDFTextStr("DRAFT")));
  gCalls.clear();
  ASSERT_EQ(RaisedBy([&] { PDDocApplyTextWatermark(doc, &text, &placement); }), 0u);
  EXPECT_EQ(gCalls, (std::vector<ASInt32>{-1, -108, 0, 1, 2, 3, -2}));

  text.sysFontName = A("NoSuchFont");
  gCalls.clear();
  EXPECT_NE(RaisedBy([&] { PDDocApplyTextWatermark(doc, &text, &placement); }), 0u);
  EXPECT_EQ(gCalls, (std::vector<ASInt32>{-1, -108, 0, -2}));

  text.sysFontName = A("DejaVuSans");
  placement.cancelProc = [](void*) -> ASBool { return 1; };
  PDDoc fresh = Pages("cancelled.pdf");
  ASSERT_NE(fresh, nullptr);
  gCalls.clear();
  CosObj form = CosNewNull();
  ASSERT_EQ(RaisedBy([&] { PDDocApplyTextWatermarkEx(fresh, &text, &placement, &form); }), 0u);
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(CosObjGetType(form), CosNull);
  EXPECT_EQ(PDDocGetFlags(fresh) & kPDDocModified, 0u);
}

// The collection is renamed on each descendant that has one, whether DescendantFonts is an array
// or a dictionary; dictionaries without CIDSystemInfo get none.
TEST_F(TextArtworkTest, CIDSystemInfoReachesEveryDescendant) {
  PDDoc doc = NewDoc();
  ASSERT_NE(doc, nullptr);
  const CosDoc cos = PDDocGetCosDoc(doc);
  auto cidFont = [&](bool withInfo) {
    CosObj d = CosNewDict(cos, 0);
    if (withInfo) CosDictPut(d, A("CIDSystemInfo"), CosNewDict(cos, 0));
    return d;
  };
  const CosObj withInfo = cidFont(true), without = cidFont(false), single = cidFont(true);
  const CosObj arrayFont = CosNewDict(cos, 0), dictFont = CosNewDict(cos, 0);
  CosObj list = CosNewArray(cos, 0, 3);
  CosArrayPut(list, 0, withInfo);
  CosArrayPut(list, 1, without);
  CosArrayPut(list, 2, CosNewInteger(cos, 0, 5));
  CosDictPut(arrayFont, A("DescendantFonts"), list);
  CosDictPut(dictFont, A("DescendantFonts"), single);
  ASText ordering = Keep(ASTextFromPDFTextStr("Identity"));
  ASText registry = Keep(ASTextFromPDFTextStr("Reg"));
  for (CosObj font : {arrayFont, dictFont})
    ASSERT_EQ(RaisedBy([&] { PDFontSetCIDSystemInfo(font, ordering, registry, 3); }), 0u);
  auto str = [](CosObj s) {
    ASInt32 n = 0;
    const char* bytes = CosStringValue(s, &n);
    return std::string(bytes, static_cast<size_t>(n));
  };
  for (CosObj d : {withInfo, single}) {
    const CosObj info = CosDictGet(d, A("CIDSystemInfo"));
    EXPECT_EQ(str(CosDictGet(info, A("Ordering"))), "Identity");
    EXPECT_EQ(str(CosDictGet(info, A("Registry"))), "Reg");
    EXPECT_EQ(CosIntegerValue(CosDictGet(info, A("Supplement"))), 3);
  }
  EXPECT_EQ(CosObjGetType(CosDictGet(without, A("CIDSystemInfo"))), CosNull);
  EXPECT_EQ(CosObjGetType(CosDictGet(arrayFont, A("CIDSystemInfo"))), CosNull);
}

}  // namespace
}  // namespace pdefont_test
