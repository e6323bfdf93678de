// The content reader over real files: every page read in full and in incremental mode without
// error, both giving the same painted elements (containers flattened) in the same order, of the
// kinds and counts an independent count of the content gives; pages read alike while the object
// layer purges; and the positions of text runs against the word boxes pdftotext gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cos/cos_private.h"
#include "document/pd_page.h"
#include "document/pd_services.h"
#include "editing/pde_contents.h"
#include "editing/reader/pe_contrd_private.h"
#include "editing/tests/editing_env.h"
#include "editing/text/pde_text.h"
#include "fonts/model/cmap/cmap.h"
#include "fonts/model/cmap/tests/poppler_cmap_dirs.h"
#include "fonts/model/pd_font_services.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tests/served_data_stores.h"
#include "frame/fontengine/kv_thread.h"
#include "platform/kernova/kernova.h"
#include "platform/tessel/tessel.h"
#include "testing/test_support.h"

namespace {

using editing_test::EditingTest;

// One painted element as both modes must give it: its type and box.
struct Painted {
  ASInt16 type;
  ASFixedRect box;
};

void AddPainted(PDEObject element, std::vector<Painted>* out) {
  const ASInt16 type = PDEObjectGetType(element);
  if (type == kPDEBeginContainer || type == kPDEEndContainer || type == kPDEPlace) return;
  if (type == kPDEContainer) {
    PDEContent inner = PDEContainerGetContent(reinterpret_cast<PDEContainer>(element));
    for (ASInt32 i = 0; i < PDEContentGetNumElems(inner); ++i)
      AddPainted(PDEContentGetElem(inner, i), out);
    return;
  }
  Painted p{type, {}};
  PDEElementGetBBox(element, &p.box);
  out->push_back(p);
}

std::vector<ASInt16> TypesOf(const std::vector<Painted>& painted) {
  std::vector<ASInt16> types;
  for (const Painted& p : painted) types.push_back(p.type);
  return types;
}

class ContentReaderFilesTest : public EditingTest {
 protected:
  // Composite fonts of the files name CMaps, which the font engine's font set finds (poppler-data's
  // folders, when installed); no host fonts.
  void SetUp() override {
    served_stores::ServeDataStores();
    EditingTest::SetUp();
    if (poppler_cmaps::Installed()) poppler_cmaps::Install();
    std::filesystem::create_directories(File("no-fonts"));
    setenv("LARK_FONT_DIRS", File("no-fonts").c_str(), 1);
    ASSERT_EQ(KernovaStart(&TesselGetProcAddress, 240, 0, 0), 1);
    started_ = true;
    ASSERT_NE(ThreadFontEngineRecCreate(&TesselGetProcAddress, CKVFontSet()), nullptr);
    void* set = PDThreadFontSetGet();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(PDESysFontSetFontSet(set), 0);
    PDThreadFontSetRelease(set);
  }
  void TearDown() override {
    if (started_) {
      CloseDocsAndEndLayer();
      EXPECT_EQ(RaisedBy([] { PDESysFontSetFontSet(nullptr); }), 0u);
      ThreadFontEngineRecFree();
      RaisedBy([] { CMapCacheTeardown(); });
      TesselErrorRelease(TesselTakePendingError());
      KernovaStop();
    }
    if (poppler_cmaps::Installed()) poppler_cmaps::Remove();
    unsetenv("LARK_FONT_DIRS");
    EditingTest::TearDown();
    TesselSetDataStoreServedProcs(nullptr, nullptr);
  }
  bool started_ = false;
  // The smallest cache the object layer takes, in bytes.
  static constexpr ASUns32 kSmallestCache = 0x80000;

  // Opens a copy of the file under the name given (the file's own name when empty); closed at
  // tear-down.
  PDDoc OpenCopy(const std::string& path, std::string name = {}) {
    if (name.empty()) name = std::filesystem::path(path).filename().string();
    if (File(name) != std::filesystem::path(path))
      std::filesystem::copy_file(path, File(name),
                                 std::filesystem::copy_options::overwrite_existing);
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] { doc = PDDocOpen(Path(name), nullptr, nullptr, nullptr, 0); }), 0u);
    if (doc) open_.push_back(doc);
    return doc;
  }
  static void ExpectSamePainted(const std::vector<Painted>& a, const std::vector<Painted>& b,
                                size_t page) {
    ASSERT_EQ(a.size(), b.size()) << "page " << page + 1;
    for (size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(a[k].type, b[k].type) << "page " << page + 1 << " element " << k;
      EXPECT_EQ(a[k].box.left, b[k].box.left) << "page " << page + 1 << " element " << k;
      EXPECT_EQ(a[k].box.top, b[k].box.top) << "page " << page + 1 << " element " << k;
      EXPECT_EQ(a[k].box.right, b[k].box.right) << "page " << page + 1 << " element " << k;
      EXPECT_EQ(a[k].box.bottom, b[k].box.bottom) << "page " << page + 1 << " element " << k;
    }
  }
  // What every page of a copy of the file paints, read in full mode.
  std::vector<std::vector<Painted>> ReadEveryPage(const std::string& path,
                                                  const std::string& copy) {
    std::vector<std::vector<Painted>> out;
    PDDoc doc = OpenCopy(path, copy + "-" + std::filesystem::path(path).filename().string());
    if (!doc) return out;
    for (ASInt32 i = 0; i < PDDocGetNumPages(doc); ++i) {
      out.emplace_back();
      EXPECT_EQ(RaisedBy([&] { ReadPage(doc, i, false, &out.back()); }), 0u) << "page " << i + 1;
    }
    return out;
  }
  // Reads every page of the file with the smallest object cache and with one that holds the
  // whole file, expects both to paint alike and answers what they paint.
  std::vector<std::vector<Painted>> ExpectAlikeWithTheSmallestCache(const std::string& file) {
    SCOPED_TRACE(file);
    CosGlobalsGet().budget = kSmallestCache;
    const std::vector<std::vector<Painted>> small = ReadEveryPage(file, "small");
    CosRaiseCacheBudget(0x10000000);
    const std::vector<std::vector<Painted>> large = ReadEveryPage(file, "large");
    EXPECT_EQ(small.size(), large.size());
    for (size_t i = 0; i < std::min(small.size(), large.size()); ++i)
      ExpectSamePainted(small[i], large[i], i);
    return small;
  }
  // Reads the pages (all when `limit` is 0) in both modes and compares what they paint, with
  // each other and with what page_elements.py counts in the content as qpdf decodes it: the same
  // paths, images, forms, shadings and PostScript XObjects, and text exactly where strings are
  // shown (a text element holds one or more of them). The kinds of each page and their counts
  // go to `out` when it is given.
  void SweepFile(const std::string& path, ASInt32 limit,
                 std::vector<std::map<ASInt16, int>>* out = nullptr) {
    SCOPED_TRACE(path);
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not installed";
    std::vector<std::map<ASInt16, int>> local;
    if (!out) out = &local;
    std::string counted;
    ASSERT_EQ(lark_testing::RunProcess(
                  {"python3", LARK_SOURCE_DIR "/editing/tests/page_elements.py", path}, "",
                  &counted),
              0);
    std::istringstream lines(counted);
    PDDoc doc = OpenCopy(path);
    ASSERT_NE(doc, nullptr);
    const ASInt32 pages = PDDocGetNumPages(doc);
    const ASInt32 count = limit > 0 ? std::min(limit, pages) : pages;
    for (ASInt32 i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      std::vector<Painted> full, incremental;
      EXPECT_EQ(RaisedBy([&] { ReadPage(doc, i, false, &full); }), 0u);
      EXPECT_EQ(RaisedBy([&] { ReadPage(doc, i, true, &incremental); }), 0u);
      ExpectSamePainted(full, incremental, static_cast<size_t>(i));
      int paths = 0, images = 0, forms = 0, shadings = 0, postscript = 0, shows = 0;
      ASSERT_TRUE(lines >> paths >> images >> forms >> shadings >> postscript >> shows);
      std::map<ASInt16, int>& kinds = out->emplace_back();
      for (const Painted& p : full) ++kinds[p.type];
      EXPECT_EQ(kinds[kPDEPath], paths) << "page " << i + 1;
      EXPECT_EQ(kinds[kPDEImage], images) << "page " << i + 1;
      EXPECT_EQ(kinds[kPDEForm], forms) << "page " << i + 1;
      EXPECT_EQ(kinds[kPDEShading], shadings) << "page " << i + 1;
      EXPECT_EQ(kinds[kPDEPS], postscript) << "page " << i + 1;
      EXPECT_EQ(kinds[kPDEText] > 0, shows > 0) << "page " << i + 1;
      EXPECT_LE(kinds[kPDEText], shows) << "page " << i + 1;
      std::erase_if(kinds, [](const auto& entry) { return entry.second == 0; });
    }
  }
  static void ReadPage(PDDoc doc, ASInt32 index, bool incremental, std::vector<Painted>* out) {
    PDPage page = PDDocAcquirePage(doc, index);
    const CosObj dict = PDPageGetCosObj(page);
    const CosObj contents = CosDictGet(dict, ASAtomFromString("Contents"));
    const CosObj resources = PDPageTreeGetInheritedAttr(dict, ASAtomFromString("Resources"));
    PDPageRelease(page);
    PDEContent content = PDEContentCreate();
    try {
      if (!CosObjIsNull(contents)) {
        _t_PDEState* state =
            PDEContentParseStream(content, contents, resources, 0, incremental ? 1 : 0);
        if (incremental) {
          // A failed step has destroyed the state; each step's elements are taken out.
          while (!PEContRdRun(state)) {
            while (PDEContentGetNumElems(content) > 0) {
              AddPainted(PDEContentGetElem(content, 0), out);
              PDEContentRemoveElem(content, 0);
            }
          }
        } else {
          PEContRdRun(state);
        }
        PEContRdDestroy(state);
      }
      for (ASInt32 i = 0; i < PDEContentGetNumElems(content); ++i)
        AddPainted(PDEContentGetElem(content, i), out);
    } catch (...) {
      PDERelease(content);
      throw;
    }
    PDERelease(content);
  }
};

const char* const kFiles[] = {
    "/usr/share/doc/libtasn1-doc/libtasn1.pdf",
    "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf",
    "/usr/share/doc/fonts-lmodern/lm-info.pdf",
    "/usr/share/texmf/doc/fonts/lm/tstlmot1.pdf",
};

TEST_F(ContentReaderFilesTest, FirstPagesOfRealFilesReadAlikeInBothModes) {
  for (const char* file : kFiles) SweepFile(file, 3);
}

TEST_F(ContentReaderFilesTest, PagesRewrittenByCairoReadAlikeInBothModes) {
  const std::string source = "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf";
  if (!std::filesystem::exists(source)) GTEST_SKIP() << source << " is not installed";
  std::string log;
  ASSERT_EQ(lark_testing::RunProcess(
                {"pdftocairo", "-pdf", "-l", "3", source, File("cairo.pdf").string()}, "", &log),
            0)
      << log;
  SweepFile(File("cairo.pdf").string(), 0);
}

// Pages that ps2pdf makes from PostScript: text, a clip, an inline image, a shading pattern and a
// Type 3 font.
TEST_F(ContentReaderFilesTest, PagesMadeByGhostscriptReadAlikeInBothModes) {
  const std::string ps =
      "%!PS\n/Helvetica findfont 14 scalefont setfont 72 700 moveto (Some text) show\n"
      "newpath 72 500 moveto 300 500 lineto 300 650 lineto closepath clip\n"
      "0.2 setgray 72 500 300 200 rectfill initclip\n"
      "gsave 100 300 translate 40 40 scale 4 4 8 [4 0 0 -4 0 4]\n"
      "<00ff00ff ff00ff00 00ff00ff ff00ff00> image grestore\n"
      "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0]\n"
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >>\n"
      "matrix makepattern setpattern 300 100 200 150 rectfill\n"
      "8 dict begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def\n"
      "/FontBBox [0 0 1000 1000] def /Encoding 256 array def\n"
      "0 1 255 { Encoding exch /.notdef put } for Encoding 65 /box put\n"
      "/BuildChar { 1000 0 0 0 1000 1000 setcachedevice pop 0 0 1000 1000 rectfill } def\n"
      "currentdict end /Boxes exch definefont pop\n"
      "/Boxes findfont 20 scalefont setfont 72 250 moveto (AAA) show showpage\n";
  docsave_test::WriteBytes(File("made.ps"), ps);
  std::string log;
  ASSERT_EQ(lark_testing::RunProcess(
                {"ps2pdf", File("made.ps").string(), File("made.pdf").string()}, "", &log),
            0)
      << log;
  // Its two strings, the clipped rectangle and the pattern-filled one, and the image.
  std::vector<std::map<ASInt16, int>> kinds;
  SweepFile(File("made.pdf").string(), 0, &kinds);
  const std::map<ASInt16, int> expected = {{kPDEText, 2}, {kPDEPath, 2}, {kPDEImage, 1}};
  ASSERT_EQ(kinds.size(), 1u);
  EXPECT_EQ(kinds[0], expected);
}

// A page whose resources are direct in its dictionary, with graphics states large enough that
// reading them purges the page dictionary at the smallest object cache: eight lines, each under
// a state of its own, and a line of text in a font also held directly.
std::string PurgingPagePdf() {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"};
  std::string states, content;
  std::string filler = "[";
  for (int i = 0; i < 40000; ++i) filler += std::to_string(i % 1000) + " ";
  filler += "]";
  for (int i = 0; i < 8; ++i) {
    states += " /G" + std::to_string(i) + " " + std::to_string(i + 5) + " 0 R";
    content += "/G" + std::to_string(i) + " gs 10 " + std::to_string(20 * i + 10) + " m 100 " +
               std::to_string(20 * i + 10) + " l S\n";
  }
  content += "BT /F0 12 Tf 10 250 Td (purged) Tj ET\n";
  objects.push_back(
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 4 0 R /Resources << "
      "/ExtGState <<" + states + " >> /Font << /F0 << /Type /Font /Subtype /Type1 /BaseFont "
      "/Helvetica >> >> >> >>");
  objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                    "\nendstream");
  for (int i = 0; i < 8; ++i)
    objects.push_back("<< /Type /ExtGState /LW " + std::to_string(i + 1) + " /Filler " + filler +
                      " >>");
  return docsave_test::BuildPdf(objects);
}

// Every page read while the object layer purges all the time (its smallest cache) paints what it
// paints with a cache that holds the whole file: the reader's resources and contents outlive a
// purge of the page that holds them, and the editable objects the editing layer keeps for Cos
// objects stay what they are when those objects are purged and loaded again.
TEST_F(ContentReaderFilesTest, PagesReadAlikeWithTheSmallestObjectCache) {
  const std::string purging = File("purging.pdf").string();
  docsave_test::WriteBytes(purging, PurgingPagePdf());
  std::vector<ASInt16> expected(8, kPDEPath);
  expected.push_back(kPDEText);
  const std::vector<std::vector<Painted>> painted = ExpectAlikeWithTheSmallestCache(purging);
  ASSERT_EQ(painted.size(), 1u);
  EXPECT_EQ(TypesOf(painted[0]), expected);
  // A TeX document whose pages hold their resources directly.
  const char* tex = "/usr/share/texmf/doc/fonts/lm/tstlmot1.pdf";
  if (std::filesystem::exists(tex)) ExpectAlikeWithTheSmallestCache(tex);
}

class ContentReaderFilesSlow : public ContentReaderFilesTest {};

TEST_F(ContentReaderFilesSlow, EveryPageOfRealFilesReadsAlikeInBothModes) {
  for (const char* file : kFiles) SweepFile(file, 0);
}

TEST_F(ContentReaderFilesSlow, EveryPageOfRealFilesReadsAlikeWithTheSmallestObjectCache) {
  for (const char* file : kFiles)
    if (std::filesystem::exists(file)) ExpectAlikeWithTheSmallestCache(file);
}

// Runs of a page against `pdftotext -bbox`: x of each run's matrix is the xMin of the word it
// starts.
TEST_F(ContentReaderFilesTest, RunPositionsMatchTheWordBoxesOfPdftotext) {
  const std::string content =
      "q 2 0 0 2 0 0 cm BT /F0 10 Tf 50 300 Td [(A) -3000 (B)] TJ ET Q\n"
      "BT /F0 12 Tf 14 TL 50 500 Td (One) Tj T* (Two) Tj 0 -20 TD (Three) Tj T* (Four) Tj\n"
      "1 0 0 1 300 650 Tm 0.5 Tc (Five) Tj 0 Tc 150 0 Td 5 Tw (Six) Tj 0 Tw\n"
      "-400 -60 Td 150 Tz (Seven) Tj 100 Tz (Eight) ' 0.2 0.5 (Nine) \" 0 0 (Ten) \"\n"
      "[-3000 (Eleven) -4000 (Twelve)] TJ ET\n"
      "q 1 0 0 1 20 -30 cm BT /F0 9 Tf 2 0 0 1 100 100 Tm (Thirteen) Tj ET Q\n";
  const std::string pdf = docsave_test::BuildPdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources "
       "<< /Font << /F0 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
       "/Encoding /WinAnsiEncoding >> >> >> >>",
       "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"});
  PDDoc doc = OpenBytes("words.pdf", pdf);
  ASSERT_NE(doc, nullptr);
  std::string html;
  ASSERT_EQ(
      lark_testing::RunProcess({"pdftotext", "-bbox", File("words.pdf").string(), "-"}, "", &html),
      0);
  std::map<std::string, double> xMin;
  const std::regex word("<word xMin=\"([0-9.]+)\"[^>]*>([^<]+)</word>");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator();
       ++it)
    xMin[(*it)[2].str()] = std::stod((*it)[1].str());
  ASSERT_EQ(xMin.size(), 15u) << html;

  int checked = 0;
  ASSERT_EQ(RaisedBy([&] {
              PDPage page = PDDocAcquirePage(doc, 0);
              const CosObj dict = PDPageGetCosObj(page);
              PDEContent content = PDEContentCreateFromCosObj(&dict, nullptr);
              PDPageRelease(page);
              for (ASInt32 e = 0; e < PDEContentGetNumElems(content); ++e) {
                PDEObject text = PDEContentGetElem(content, e);
                ASSERT_EQ(PDEObjectGetType(text), kPDEText);
                for (ASInt32 r = 0; r < PDETextGetNumRuns(text); ++r) {
                  std::string bytes(
                      static_cast<size_t>(PDETextGetText(text, kPDETextRun, r, nullptr)), '\0');
                  PDETextGetText(text, kPDETextRun, r, reinterpret_cast<ASUns8*>(bytes.data()));
                  ASFixedMatrix m;
                  PDETextGetMatrix(text, kPDETextRun, r, &m);
                  ASSERT_TRUE(xMin.count(bytes)) << bytes;
                  EXPECT_NEAR(ASFixedToDouble(m.h), xMin[bytes], 0.01) << bytes;
                  if (bytes == "B") EXPECT_NEAR(ASFixedToDouble(m.h), 173.34, 0.01);
                  ++checked;
                }
              }
              PDERelease(content);
            }),
            0u);
  EXPECT_EQ(checked, 15);
}

}  // namespace
