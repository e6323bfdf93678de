// Embedded TrueType programs of the corpus's fonts written under a new name, through the fonts'
// records (a Type 0 font through its descendant).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "cos/tests/cos_open_env.h"
#include "document/pd_doc.h"
#include "fonts/model/pd_font.h"
#include "fonts/programs/toolkit/tests/real_fonts.h"
#include "fonts/programs/tt_write.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "postscript/port/doc_resources.h"
#include "support/core/as_atoms.h"
#include "test_support.h"

namespace {

class TTFontTest : public CosTest {
 protected:
  void SetUp() override {
    CosTest::SetUp();
    // The library reports errors by raising them. RaisedBy turns that into a code that can be
    // compared, with 0 for none.
    ASSERT_EQ(RaisedBy([] {
                CoreEnsureThreadGlobals();
                Notify_Init();
              }),
              0u);
  }
  void TearDown() override {
    // Teardown reverses SetUp: documents are closed while the thread globals still exist, and
    // before the files they read from are let go. The result of each close is ignored, so one
    // failure doesn't keep the others open.
    for (PDDoc doc : docs_) RaisedBy([&] { PDDocClose(doc); });
    docs_.clear();
    files_.clear();
    RaisedBy([] {
      Notify_Terminate();
      CoreDestroyThreadGlobals();
    });
    CosTest::TearDown();
  }

  PDDoc OpenFile(const std::string& path) {
    ASFileSys fs = ASGetDefaultFileSys();
    ASPathName name =
        ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), path.c_str(), nullptr);
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] { doc = PDDocOpen(name, fs, nullptr, nullptr, 1); }), 0u);
    // The path name is released whether or not the open succeeded. Only a non-null document is
    // kept for TearDown to close.
    ASFileSysReleasePathName(fs, name);
    if (doc) docs_.push_back(doc);
    return doc;
  }

  PDDoc OpenText(const std::string& text) {
    ASFileClasses::File file = CosTestFile(text);
    // Kept until TearDown, because the document goes on reading from this file after it has been
    // opened.
    files_.push_back(file);
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                doc = PDDocOpenFromASFile(ASFileClassesGetHandle(file), nullptr, nullptr, 1);
              }),
              0u);
    if (doc) docs_.push_back(doc);
    return doc;
  }

  // The fonts of every page's resources by their names' text.
  std::map<std::string, PDFont> Fonts(PDDoc doc) {
    // Keyed by name, so a font used on several pages appears once. Two different fonts with the
    // same name would also share one entry, and the later would win.
    std::map<std::string, PDFont> fonts;
    for (ASInt32 i = 0; i < PDDocGetNumPages(doc); ++i) {
      // Resources may be set on a parent node of the page tree, so the lookup follows inheritance
      // instead of reading the page's own dictionary.
      CosObj dict = CosDictGet(
          PDPageTreeGetInheritedAttr(PDDocGetPageObjByNum(doc, i), ASAtomFromString("Resources")),
          ASAtomFromString("Font"));
      if (CosObjGetType(dict) != CosDict) continue;
      // CosObjEnum takes a plain function pointer and a data pointer, so its lambda cannot capture
      // anything. Walk carries the output map and the resource record to it.
      struct Walk {
        std::map<std::string, PDFont>* out;
        DocResourcesRec* res;
      } walk{&fonts, PDDocGetResourcesRec(doc)};
      EXPECT_EQ(RaisedBy([&] {
                  CosObjEnum(
                      dict,
                      [](CosObj, CosObj value, void* data) -> ASBool {
                        auto* w = static_cast<Walk*>(data);
                        PDFont f = DocResourcesRecGetFont(
                            w->res, PDFontAcquireFromCosObj(w->res, value, nullptr));
                        (*w->out)[ASAtomGetString(f->name)] = f;
                        return 1;
                      },
                      &walk);
                }),
                0u);
    }
    return fonts;
  }

  lark_testing::TempDir dir;
  std::vector<PDDoc> docs_;
  std::vector<ASFileClasses::File> files_;
};

TEST_F(TTFontTest, CorpusFontsWithAUsableWindowsMapAreWritten) {
  int n = 0, written = 0, refused = 0;
  for (const char* file : {"cairo.pdf", "gs_a.pdf", "libreoffice.pdf", "pdftex.pdf"}) {
    SCOPED_TRACE(file);
    PDDoc doc = OpenFile(std::string(LARK_SOURCE_DIR "/testing/fonts/corpus/") + file);
    ASSERT_TRUE(doc);
    for (const auto& [name, font] : Fonts(doc)) {
      SCOPED_TRACE(name);
      const std::string subtype = ASAtomGetString(PDFontGetSubtype(font));
      const CosObj program = CosDictGetByString(PDFontGetDescriptor(font), "FontFile2");
      // The running number gives each font a path of its own, so the existence check below can't
      // be satisfied by a file written for an earlier font.
      const std::string path = (dir / ("font" + std::to_string(n++))).string();
      ASUns16 ok = 0;
      // The init-capture is needed because font is a structured binding, which C++17 does not let
      // a lambda capture directly.
      ASSERT_EQ(RaisedBy([&, font = font] {
        ok = PDFontWriteTrueTypeFileUnderName(font, path.c_str(), "N");
      }),
                0u);
      // A refusal must leave no file behind, not even an empty one.
      EXPECT_EQ(std::filesystem::exists(path), ok != 0);
      // Fonts without an embedded TrueType stream must be refused too, but they are left out of
      // the refused total.
      if (CosObjGetType(program) != CosStream) {
        EXPECT_EQ(ok, 0) << "no TrueType program";
        continue;
      }
      const std::string f = file;
      // LibreOffice's programs have only a (1,0) map, cairo's CID program none.
      const bool usable = f == "gs_a.pdf" || f == "pdftex.pdf" || (f == "cairo.pdf" && subtype == "TrueType");
      EXPECT_EQ(ok != 0, usable) << subtype;
      if (ok) {
        EXPECT_GT(real_fonts::FreeTypeGlyphs(lark_testing::ReadFile(path)), 0);
        ++written;
      } else {
        ++refused;
      }
    }
  }
  // The totals guard against a document that yields too few fonts, in which case the loop would
  // have checked less and still passed.
  EXPECT_EQ(written, 3) << "cairo's simple font, Ghostscript's and pdfTeX's";
  EXPECT_EQ(refused, 3) << "cairo's Type 0 font, LibreOffice's two";
}

TEST_F(TTFontTest, FontFile2ThatIsNoStreamIsRefused) {
  PdfWriter w;
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.Object(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
           "/Resources << /Font << /F1 4 0 R >> >> >>");
  w.Object(4,
           "<< /Type /Font /Subtype /TrueType /BaseFont /Lark /FirstChar 65 /LastChar 65 "
           "/Widths [500] /FontDescriptor 5 0 R >>");
  w.Object(5,
           "<< /Type /FontDescriptor /FontName /Lark /Flags 32 /FontBBox [0 0 1 1] "
           "/ItalicAngle 0 /Ascent 1 /Descent 0 /CapHeight 1 /StemV 80 /FontFile2 6 0 R >>");
  // The descriptor's FontFile2 entry resolves to the integer 42, so the key is present but has the
  // wrong type.
  w.Object(6, "42");
  w.Finish();
  PDDoc doc = OpenText(w.text);
  ASSERT_TRUE(doc);
  const auto fonts = Fonts(doc);
  ASSERT_EQ(fonts.size(), 1u);
  PDFont font = fonts.begin()->second;
  const std::string path = (dir / "none").string();
  // Called without RaisedBy: the refusal is expected as a return value of 0, not as a raised
  // error.
  EXPECT_EQ(PDFontWriteTrueTypeFileUnderName(font, path.c_str(), "N"), 0);
  EXPECT_FALSE(std::filesystem::exists(path));

  EXPECT_FALSE(PDFontGetCodesRemapped(font));
  PDFontSetCodesRemapped(font, 1);
  EXPECT_TRUE(PDFontGetCodesRemapped(font));
  PDFontSetCodesRemapped(font, 0);
  EXPECT_FALSE(PDFontGetCodesRemapped(font));
}

}  // namespace
