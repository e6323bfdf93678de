// A word collector fed with the text elements of a page's editable content finds the words the
// word finder finds on the page itself: the same text, in the same place, in the same colour.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "document/pd_page.h"
#include "document/pd_security.h"
#include "editing/images/pde_form.h"
#include "editing/pde_contents.h"
#include "editing/pde_element.h"
#include "editing/pde_object.h"
#include "editing/pde_services.h"
#include "editing/pde_types.h"
#include "editing/text/pde_text.h"
#include "frame/core/core_globals.h"
#include "frame/start/core_start.h"
#include "imaging/draw/pd_page_draw.h"
#include "imaging/tests/machine_env.h"
#include "images/xmp_toolkit/xmp_toolkit.h"
#include "security/standard/std_security.h"
#include "support/notify/as_notify.h"
#include "testing/test_support.h"
#include "text-extraction/pd_word.h"
#include "text-extraction/pd_word_collector.h"
#include "text-extraction/wxe_finder_private.h"

namespace {

struct Found {
  std::string text;  // UTF-16 big-endian bytes
  ASFixedQuad quad;
  bool coloured;
  PDStyleColorRec colour;
};

std::string Readable(const std::string& utf16be) {
  std::string out;
  for (size_t i = 1; i < utf16be.size(); i += 2) out += utf16be[i];
  return out;
}

Found Describe(PDWordFinder f, PDWord word) {
  Found found{};
  char bytes[512] = {};
  const ASInt32 n = PDWordGetUnmaskedText(word, bytes, sizeof bytes, -1);
  found.text.assign(bytes, static_cast<size_t>(n));
  PDWordGetNthQuad(word, 0, &found.quad);
  PDWordStyleRunRec* style = PDWordGetStyleAt(f, word, 0);
  found.coloured = style && PDStyleGetColor(style, &found.colour) != nullptr;
  return found;
}

ASUns16 Collect(PDWordCollector c, const char*, ASInt32, PDWord word, void* clientData) {
  static_cast<std::vector<Found>*>(clientData)->push_back(Describe(c->finder, word));
  return 1;
}

double Distance(const ASFixedQuad& a, const ASFixedQuad& b) {
  const ASFixedPoint pa[] = {a.tl, a.tr, a.bl, a.br};
  const ASFixedPoint pb[] = {b.tl, b.tr, b.bl, b.br};
  double worst = 0;
  for (int i = 0; i < 4; ++i)
    worst = std::fmax(worst, std::hypot(ASFixedToDouble(pa[i].h - pb[i].h),
                                        ASFixedToDouble(pa[i].v - pb[i].v)));
  return worst;
}

// Every run of every text element, forms and containers entered, each with the matrix of the
// content it sits in.
void Feed(PDWordCollector c, PDEContent content, const ASFixedMatrix* matrix,
          PDWordAccessControl* hint) {
  if (!content) return;
  for (ASInt32 i = 0; i < PDEContentGetNumElems(content); ++i) {
    PDEElement element = PDEContentGetElem(content, i);
    switch (PDEObjectGetType(element)) {
      case kPDEText:
        for (ASInt32 run = 0; run < PDETextGetNumRuns(element); ++run)
          PDWordCollectorAddElement(c, element, run, matrix, hint);
        break;
      case kPDEForm: {
        // The form's own matrix, then where it is drawn, then the content around it.
        PDEContent inner = PDEFormGetContent(element);
        PDEContentAttrs attrs{};
        PDEContentGetAttrs(inner, &attrs, sizeof attrs);
        ASFixedMatrix form{};
        PDEElementGetMatrix(element, &form);
        if (attrs.flags & kPDEFormMatrix) ASFixedMatrixConcat(&form, &form, &attrs.matrix);
        if (matrix) ASFixedMatrixConcat(&form, matrix, &form);
        Feed(c, inner, &form, hint);
        PDERelease(inner);
        break;
      }
      case kPDEContainer:
        Feed(c, PDEContainerGetContent(reinterpret_cast<PDEContainer>(element)), matrix, hint);
        break;
      case kPDEGroup:
        Feed(c, PDEGroupGetContent(element), matrix, hint);
        break;
      default:
        break;
    }
  }
}

void FeedPage(PDWordCollector c, PDEContent content) {
  // Content without structure: the finder's geometric rules find the lines and words.
  PDWordAccessControl hint{static_cast<ASInt32>(sizeof hint), -1, 0x10, 0, 0,
                           static_cast<ASAtom>(-1)};
  Feed(c, content, nullptr, &hint);
  // The line's end hands over the words still open.
  hint.breakKind = 4;
  PDWordCollectorAddText(c, nullptr, 1, nullptr, &hint);
}

class CollectorElementsTest : public MachineTest {
 protected:
  static void SetUpTestSuite() {
    folder_ = lark_testing::MakeFixtureFolder("text-extraction/tests/make_collector_fixtures.py",
                                              "wxe-elements");
  }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(folder_); }
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_FALSE(folder_.empty()) << "fixture script failed";
    // Other suites of this program empty the word finder's table of text elements: the start's
    // own is wanted here.
    ASSERT_EQ(RaisedBy([] {
                CoreFillLowerTables();
                Notify_Init();
                PDPageDrawInstall();
                CoreGetThreadGlobals()->securityRegistryA = PDSecurityRegistryNewA();
                PDSetStandardSecurityHandlerProcs(PDSecurityHandlerRecNew,
                                                  PDSecurityHandlerRecFree);
                PDSecurityHandlerRegistryInit();
                PDEInit();
              }),
              0u);
  }
  void TearDown() override {
    Close();
    RaisedBy([] {
      PDETerm();
      // The editing layer's scratch document starts the XMP toolkit; the thread's end stops it.
      PDMetadataToolkitTerminate();
      PDSecurityHandlerRegistryTerm();
      PDSecurityThreadTerminate();
      PDSecurityRegistryFreeA();
      Notify_Terminate();
    });
    MachineTest::TearDown();
  }
  void Close() {
    if (page_) EXPECT_EQ(RaisedBy([&] { PDPageRelease(page_); }), 0u);
    if (doc_) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc_); }), 0u);
    if (path_) ASFileSysReleasePathName(nullptr, path_);
    page_ = nullptr;
    doc_ = nullptr;
    path_ = nullptr;
  }
  // Opens page 0 of a fixture by name, or of a file by its path below the source folder.
  void Open(const std::string& file) {
    const std::string full = file.find('/') == std::string::npos
                                 ? folder_ + file
                                 : std::string(LARK_SOURCE_DIR "/") + file;
    path_ = ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), full.c_str(), nullptr);
    ASSERT_EQ(RaisedBy([&] {
                doc_ = PDDocOpen(path_, nullptr, nullptr, nullptr, true);
                page_ = PDDocAcquirePage(doc_, 0);
              }),
              0u);
  }
  // The page's words as the word finder reads them.
  std::vector<Found> PageWords() {
    std::vector<Found> words;
    EXPECT_EQ(RaisedBy([&] {
                PDWordFinder f = PDWordFinderNewUnicode(doc_, 0, 0x0E, nullptr);
                PDWord first = nullptr;
                ASInt32 count = 0;
                PDWordFinderAcquirePageWords(f, 0, &first, nullptr, nullptr, &count);
                for (ASInt32 i = 0; i < count; ++i)
                  words.push_back(Describe(f, PDWordFinderGetWordAt(f, i)));
                PDWordFinderReleasePageWords(f, 0);
                PDWordFinderDispose(f);
              }),
              0u);
    return words;
  }
  // The words a collector hands back when fed the page's editable content.
  std::vector<Found> CollectedWords() {
    std::vector<Found> words;

    EXPECT_EQ(RaisedBy([&] {
                PDWordCollector c = PDWordCollectorNew(page_, 0, &Collect, 0, nullptr, &words);
                ASSERT_NE(c, nullptr);
                CosObj pd = PDPageGetCosObj(page_);
                CosObj res = PDPageGetResources(page_);
                PDEContent content = PDEContentCreateFromCosObj(&pd, &res);
                ASSERT_NE(content, nullptr);
                const ASErrorCode code = ASCatchToCode([&] { FeedPage(c, content); });
                PDERelease(content);
                PDWordCollectorDispose(c);
                if (code) ASRaise(code);
              }),
              0u);
    return words;
  }
  // Pairs each of the finder's words with an unused collected word of the same text, the
  // nearest; the collected word's index, or -1.
  static std::vector<int> Match(const std::vector<Found>& page,
                                const std::vector<Found>& collected) {
    std::vector<int> match;
    std::vector<bool> used(collected.size(), false);
    for (const Found& w : page) {
      int best = -1;
      for (size_t j = 0; j < collected.size(); ++j)
        if (!used[j] && collected[j].text == w.text &&
            (best < 0 || Distance(collected[j].quad, w.quad) <
                             Distance(collected[static_cast<size_t>(best)].quad, w.quad)))
          best = static_cast<int>(j);
      if (best >= 0) used[static_cast<size_t>(best)] = true;
      match.push_back(best);
    }
    return match;
  }
  // Opens the file and reads its page both ways; the finder's words at least `least` and the
  // collector's as many.
  void Read(const std::string& file, size_t least) {
    Open(file);
    page_words_ = PageWords();
    collected_ = CollectedWords();
    EXPECT_GE(page_words_.size(), least);
    EXPECT_EQ(collected_.size(), page_words_.size());
    match_ = Match(page_words_, collected_);
  }
  // Every word of the page but those of the text `except` has its collected word within a
  // quarter point.
  static void ExpectInPlace(const std::vector<Found>& page, const std::vector<Found>& collected,
                            const std::vector<int>& match, const std::string& except = "") {
    for (size_t i = 0; i < page.size(); ++i) {
      if (page[i].text == except) continue;
      SCOPED_TRACE(Readable(page[i].text));
      ASSERT_GE(match[i], 0);
      EXPECT_LT(Distance(collected[static_cast<size_t>(match[i])].quad, page[i].quad), 0.25);
    }
  }

  static inline std::string folder_;
  ASPathName path_ = nullptr;
  PDDoc doc_ = nullptr;
  PDPage page_ = nullptr;
  std::vector<Found> page_words_, collected_;
  std::vector<int> match_;  // of each word of the page, the index of its collected word or -1
};

// Spacing, turned and scaled matrices, rise, kerned arrays and a form: every word the finder
// reads on the page comes back from the collector with its text and, within a quarter point, its
// quad.
TEST_F(CollectorElementsTest, ElementsGiveThePagesWordsInPlace) {
  Read("elements.pdf", 25);
  ExpectInPlace(page_words_, collected_, match_);
  std::string texts;
  for (const Found& w : collected_) texts += Readable(w.text) + " ";
  for (const char* word : {"Spaced", "gaps", "Turned", "Upward", "Stretched", "raised", "Kerned",
                           "arrayparts", "Form", "these"})
    EXPECT_NE(texts.find(std::string(word) + " "), std::string::npos) << word << " in " << texts;
}

// The collector takes each run's fill colour as RGB: red stays red, gray becomes three equal
// parts; the finder reports the page's colours in their own spaces.
TEST_F(CollectorElementsTest, AnElementsFillColourReachesItsWords) {
  Read("elements.pdf", 25);
  const std::vector<Found>& page = page_words_;
  struct Row {
    const char* word;
    ASUns16 pageKind;
    ASFixed rgb[3];
  } rows[] = {{"Red", 1, {fixedOne, 0, 0}},
              {"grey", 0, {0x8000, 0x8000, 0x8000}},
              {"Plain", 0, {0, 0, 0}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.word);
    bool seen = false;
    for (size_t i = 0; i < page.size(); ++i) {
      if (Readable(page[i].text) != row.word || match_[i] < 0) continue;
      seen = true;
      const Found& w = collected_[static_cast<size_t>(match_[i])];
      ASSERT_TRUE(page[i].coloured && w.coloured);
      EXPECT_EQ(page[i].colour.kind, row.pageKind);
      EXPECT_EQ(w.colour.kind, 1);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(w.colour.components[k], row.rgb[k], 2) << k;
    }
    EXPECT_TRUE(seen);
  }
}

// Files of outside producers (data/README.md): subset TrueType fonts with ToUnicode maps,
// marked content, one string per character in vertical writing, a typesetter's hyphenated lines
// and base-14 fonts. Read through the editing layer they give the words the page gives. The one
// exception is the tagged export's word whose last two glyphs the page replaces by the
// ActualText of their spans: that text is marked content a client hands over itself
// (PDWordCollectorAddText); fed only the elements, the collector reads the glyphs' own text,
// starting where the page's word starts.
TEST_F(CollectorElementsTest, OutsideProducersFilesGiveThePagesWords) {
  const struct {
    const char* file;
    size_t least;
    std::string actualText;  // UTF-16 big-endian
  } files[] = {
      {"tagged_export.pdf", 30, std::string("\x09\x15\x09\x4D\x09\x37", 6)},
      {"vertical.pdf", 60, ""},
      {"roff_hyphenated.pdf", 10, ""},
      {"roff.pdf", 5, ""},
  };
  for (const auto& row : files) {
    SCOPED_TRACE(row.file);
    Read(std::string("text-extraction/tests/data/") + row.file, row.least);
    ExpectInPlace(page_words_, collected_, match_, row.actualText);
    std::vector<bool> used(collected_.size(), false);
    for (int j : match_)
      if (j >= 0) used[static_cast<size_t>(j)] = true;
    for (size_t i = 0; i < page_words_.size(); ++i) {
      const Found& w = page_words_[i];
      if (w.text != row.actualText) continue;
      EXPECT_LT(match_[i], 0);
      // Where the word starts: the page's replaced glyphs keep only the first glyph's place.
      bool placed = false;
      for (size_t j = 0; j < collected_.size(); ++j)
        placed = placed ||
                 (!used[j] && std::hypot(ASFixedToDouble(collected_[j].quad.bl.h - w.quad.bl.h),
                                         ASFixedToDouble(collected_[j].quad.bl.v - w.quad.bl.v)) <
                                  0.25);
      EXPECT_TRUE(placed);
    }
    Close();
  }
}

// What is not a run of a live text element is refused with the editing layer's codes, and the
// collector reads on afterwards.
TEST_F(CollectorElementsTest, AnythingButARunOfATextElementIsRefused) {
  Open("elements.pdf");
  std::vector<Found> words;
  PDWordCollector c = PDWordCollectorNew(page_, 0, &Collect, 0, nullptr, &words);
  ASSERT_NE(c, nullptr);
  CosObj page = PDPageGetCosObj(page_);
  CosObj resources = PDPageGetResources(page_);
  PDEContent content = nullptr;
  ASSERT_EQ(RaisedBy([&] { content = PDEContentCreateFromCosObj(&page, &resources); }), 0u);
  PDEElement text = nullptr, form = nullptr;
  for (ASInt32 i = 0; i < PDEContentGetNumElems(content); ++i) {
    PDEElement e = PDEContentGetElem(content, i);
    if (!text && PDEObjectGetType(e) == kPDEText) text = e;
    if (PDEObjectGetType(e) == kPDEForm) form = e;
  }
  ASSERT_TRUE(text && form);
  PDWordAccessControl hint{static_cast<ASInt32>(sizeof hint), -1, 0x10, 0, 0,
                           static_cast<ASAtom>(-1)};
  const struct {
    PDEElement element;
    ASInt32 run;
    ASErrorCode code;
  } cases[] = {{text, -1, 0x40000003},
               {text, PDETextGetNumRuns(text), 0x40000003},
               {form, 0, 0x40100002},
               {nullptr, 0, 0x40100002}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.run);
    EXPECT_EQ(RaisedBy([&] { PDWordCollectorAddElement(c, k.element, k.run, nullptr, &hint); }),
              k.code);
  }
  hint.breakKind = 4;
  EXPECT_EQ(RaisedBy([&] { PDWordCollectorAddElement(c, text, 0, nullptr, &hint); }), 0u);
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(Readable(words.front().text), "Plain");
  PDERelease(content);
  PDWordCollectorDispose(c);
}

}  // namespace
