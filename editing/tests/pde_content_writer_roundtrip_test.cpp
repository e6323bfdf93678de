// Content writes read back: streams with filters and form keys as qpdf sees them; contents of
// every element kind the writer handles read again with the same elements; and pages read,
// written as their Contents and Resources, saved and rendered as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cos/cos_streams.h"
#include "document/pd_doc_save.h"
#include "document/pd_page.h"
#include "document/pd_utils.h"
#include "editing/pde_clip.h"
#include "editing/pde_colorspace.h"
#include "editing/pde_contents.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_path.h"
#include "editing/tests/editing_env.h"
#include "editing/writer/pde_content_writer.h"
#include "imaging/ip_services.h"
#include "imaging/page_content_cache.h"
#include "testing/test_support.h"

namespace content_writer_roundtrip_test {

using editing_test::EditingTest;

ASAtom Atom(const char* text) { return ASAtomFromString(text); }
ASFixed Fix(double v) { return static_cast<ASFixed>(std::lround(v * 65536)); }

std::string RunTool(const std::vector<std::string>& argv, int* rc = nullptr) {
  std::string out;
  const int code = lark_testing::RunProcess(argv, "", &out);
  if (rc) *rc = code;
  return out;
}

struct Gray {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;
  int At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

bool ReadPGM(const std::string& path, Gray* out) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  int maximum = 0;
  char magic[3] = {};
  const bool ok = std::fscanf(file, "%2s %d %d %d", magic, &out->width, &out->height, &maximum) == 4 &&
                  std::string(magic) == "P5";
  std::fgetc(file);
  out->pixels.resize(static_cast<size_t>(out->width) * out->height);
  const bool read = ok && std::fread(out->pixels.data(), 1, out->pixels.size(), file) ==
                              out->pixels.size();
  std::fclose(file);
  return read;
}

// Pixels of `a` with no pixel within one pixel of them in `b` within 32 levels.
size_t DifferentPixels(const Gray& a, const Gray& b) {
  size_t n = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          const int u = x + dx, v = y + dy;
          if (u < 0 || v < 0 || u >= b.width || v >= b.height) continue;
          near = std::abs(a.At(x, y) - b.At(u, v)) <= 32;
        }
      if (!near) ++n;
    }
  return n;
}

class ContentWriterRoundTripTest : public EditingTest {
 protected:
  std::string Folder() { return dir_.path().string(); }

  // Renders page `number` (from 1) of the file; false when the renderer fails.
  bool Render(const std::string& file, int number, const std::string& stem, Gray* out) {
    int rc = 0;
    const std::string page = std::to_string(number);
    RunTool({"pdftoppm", "-r", "72", "-gray", "-aa", "no", "-aaVector", "no", "-f", page, "-l", page,
         "-singlefile", file, Folder() + "/" + stem},
        &rc);
    return rc == 0 && ReadPGM(Folder() + "/" + stem + ".pgm", out);
  }

  // Reads every page of the document and writes it back as its Contents and Resources, with
  // Flate; saves the document as `name`. The number of pages done.
  int RewritePages(PDDoc doc, const std::string& name) {
    const ASInt32 pages = PDDocGetNumPages(doc);
    CosDoc cos = PDDocGetCosDoc(doc);
    PDEFilterArray flate{};
    flate.count = 1;
    flate.spec[0] = {CosNewNull(), CosNewNull(), Atom("FlateDecode")};
    int done = 0;
    for (ASInt32 i = 0; i < pages; ++i) {
      PDPage page = PDDocAcquirePage(doc, i);
      const CosObj dict = PDPageGetCosObj(page);
      PDEContent content = nullptr;
      const ASErrorCode read = RaisedBy([&] { content = PDEContentCreateFromCosObj(&dict, nullptr); });
      EXPECT_EQ(read, 0u) << name << " page " << i + 1;
      if (content) {
        CosObj stream, res;
        EXPECT_EQ(RaisedBy([&] {
                    PDEContentToCosObj(content, 0, nullptr, 0, cos, &flate, &stream, &res);
                    CosDictPut(dict, Atom("Contents"), stream);
                    CosDictPut(dict, Atom("Resources"), res);
                  }),
                  0u)
            << name << " page " << i + 1;
        PDERelease(content);
        ++done;
      }
      PDPageRelease(page);
    }
    EXPECT_EQ(RaisedBy([&] { PDDocSave(doc, kPDSaveFull, Path(name), nullptr, nullptr, nullptr); }),
              0u);
    return done;
  }

  // The checks of one rewritten file against its source, page by page.
  void ExpectSameRendering(const std::string& source, const std::string& rewritten, int pages) {
    std::string report;
    EXPECT_TRUE(QpdfCheck(rewritten, &report)) << report;
    int rc = 0;
    report = RunTool({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=nullpage", rewritten},
                 &rc);
    EXPECT_EQ(rc, 0) << report;
    EXPECT_EQ(report.find("Error"), std::string::npos) << report;
    for (int p = 1; p <= pages; ++p) {
      Gray before, after;
      ASSERT_TRUE(Render(source, p, "before", &before));
      ASSERT_TRUE(Render(rewritten, p, "after", &after));
      ASSERT_EQ(before.width, after.width);
      ASSERT_EQ(before.height, after.height);
      const size_t limit = before.pixels.size() / 2000;  // 0.05%
      EXPECT_LE(DifferentPixels(before, after), limit) << rewritten << " page " << p;
      EXPECT_LE(DifferentPixels(after, before), limit) << rewritten << " page " << p;
    }
    auto text = [&](const std::string& file) {
      std::string t = RunTool({"pdftotext", file, "-"});
      std::erase_if(t, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
      return t;
    };
    EXPECT_EQ(text(source), text(rewritten));
  }
};

TEST_F(ContentWriterRoundTripTest, GeneratedPagesRenderAsBeforeOnceAndTwice) {
  std::string log;
  for (const char* script : {"make_writer_pages.py", "make_reader_pages.py"})
    ASSERT_EQ(lark_testing::RunProcess(
                  {"python3", std::string(LARK_SOURCE_DIR "/editing/tests/") + script, Folder()},
                  "", &log),
              0)
        << log;
  for (const std::string stem : {"writer_pages", "reader_pages"}) {
    const std::string source = Folder() + "/" + stem + ".pdf";
    PDDoc doc = OpenBytes(stem + "_in.pdf", lark_testing::ReadFile(source));
    ASSERT_NE(doc, nullptr);
    const int pages = PDDocGetNumPages(doc);
    EXPECT_EQ(RewritePages(doc, stem + "_1.pdf"), pages);
    ExpectSameRendering(source, File(stem + "_1.pdf").string(), pages);
    // What the writer wrote reads and writes again to the same rendering.
    PDDoc again = OpenBytes(stem + "_1_in.pdf", lark_testing::ReadFile(File(stem + "_1.pdf")));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(RewritePages(again, stem + "_2.pdf"), pages);
    ExpectSameRendering(File(stem + "_1.pdf").string(), File(stem + "_2.pdf").string(), pages);
  }
}

TEST_F(ContentWriterRoundTripTest, MergedFormsDrawAsTheFormsPlacedAndClipped) {
  // Page 1 draws the two forms at their placements; page 2 draws the merged form.
  std::string log;
  const std::string bytes = lark_testing::RunPython(
      "import sys\n"
      "sys.path.insert(0, '" LARK_SOURCE_DIR "/testing')\n"
      "import pdfgen\n"
      "f1 = pdfgen.stream_object(b'/Type /XObject /Subtype /Form /BBox [0 0 100 100]',\n"
      "    b'1 0 0 rg -20 -20 200 60 re f 0 0 1 RG 4 w 0 0 m 150 150 l S')\n"
      "f2 = pdfgen.stream_object(b'/Type /XObject /Subtype /Form /BBox [0 0 50 50] '\n"
      "    b'/Matrix [1 0 0 1 10 0]', b'0 0.6 0 rg 25 25 m 80 25 l 25 90 l h f')\n"
      "xobjects = b'<< /XObject << /F1 3 0 R /F2 4 0 R >> >>'\n"
      "pages = [{'width': 612, 'height': 792, 'resources': xobjects,\n"
      "          'content': b'q 1 0 0 1 100 500 cm /F1 Do Q q 2 0 0 2 300 300 cm /F2 Do Q'},\n"
      "         {'width': 612, 'height': 792, 'content': b'/M Do'}]\n"
      "sys.stdout.buffer.write(pdfgen.build_shared_pdf([f1, f2], pages))\n",
      "");
  PDDoc doc = OpenBytes("merge_in.pdf", bytes);
  ASSERT_NE(doc, nullptr);
  CosDoc cos = PDDocGetCosDoc(doc);
  const PDPlacedForm placed[2] = {
      {CosDocGetObjByID(cos, 3), {Fix(1), 0, 0, Fix(1), Fix(100), Fix(500)}},
      {CosDocGetObjByID(cos, 4), {Fix(2), 0, 0, Fix(2), Fix(300), Fix(300)}}};
  const ASFixedRect box = {0, Fix(792), Fix(612), 0};
  CosObj merged = CosNewNull();
  ASSERT_EQ(RaisedBy([&] { merged = PDMergeFormXObjects(cos, &box, placed, 2); }), 0u);
  EXPECT_EQ(CosNameValue(CosDictGet(CosStreamDict(merged), Atom("Subtype"))), Atom("Form"));
  PDPage page = PDDocAcquirePage(doc, 1);
  const CosObj resources = CosNewDict(cos, 0);
  const CosObj xobjects = CosNewDict(cos, 0);
  CosDictPut(xobjects, Atom("M"), merged);
  CosDictPut(resources, Atom("XObject"), xobjects);
  CosDictPut(PDPageGetCosObj(page), Atom("Resources"), resources);
  PDPageRelease(page);
  ASSERT_EQ(RaisedBy([&] { PDDocSave(doc, kPDSaveFull, Path("merged.pdf"), nullptr, nullptr, nullptr); }),
            0u);
  const std::string file = File("merged.pdf").string();
  EXPECT_TRUE(QpdfCheck(file, &log)) << log;
  Gray placedForms, mergedForm;
  ASSERT_TRUE(Render(file, 1, "placed", &placedForms));
  ASSERT_TRUE(Render(file, 2, "merged", &mergedForm));
  const size_t limit = placedForms.pixels.size() / 2000;
  EXPECT_LE(DifferentPixels(placedForms, mergedForm), limit);
  EXPECT_LE(DifferentPixels(mergedForm, placedForms), limit);
  // The forms drew something: the comparison is not of two blank pages.
  EXPECT_LT(*std::min_element(mergedForm.pixels.begin(), mergedForm.pixels.end()), 128);
}

TEST_F(ContentWriterRoundTripTest, ThePageContentCacheStoresPagesThroughTheWriter) {
  std::string log;
  ASSERT_EQ(lark_testing::RunProcess(
                {"python3", LARK_SOURCE_DIR "/editing/tests/make_writer_pages.py", Folder()}, "",
                &log),
            0)
      << log;
  const std::string source = Folder() + "/writer_pages.pdf";
  PDDoc doc = OpenBytes("cache_in.pdf", lark_testing::ReadFile(source));
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(RaisedBy([] { PageContentCacheInit(); }), 0u);
  struct CacheEnd {
    ~CacheEnd() { EXPECT_EQ(RaisedBy([] { PageContentCacheTerminate(); }), 0u); }
  } cacheEnd;
  const ASInt32 pages = PDDocGetNumPages(doc);
  const ASAtom flate = Atom("FlateDecode");
  for (ASInt32 i = 0; i < pages; ++i) {
    PDPage page = PDDocAcquirePage(doc, i);
    ASSERT_EQ(RaisedBy([&] {
                ASSERT_NE(PageContentAcquire(page, nullptr), nullptr);
                PageContentSetFilters(page, 1, &flate);
                PageContentStoreNow(page, nullptr);
                PageContentRelease(page, nullptr);
              }),
              0u)
        << "page " << i + 1;
    const CosObj contents = CosDictGet(PDPageGetCosObj(page), Atom("Contents"));
    EXPECT_EQ(CosObjGetType(contents), CosStream);
    EXPECT_EQ(CosNameValue(CosDictGet(CosStreamDict(contents), Atom("Filter"))), flate);
    PDPageRelease(page);
  }
  ASSERT_EQ(RaisedBy([&] { PDDocSave(doc, kPDSaveFull, Path("cache.pdf"), nullptr, nullptr, nullptr); }),
            0u);
  ExpectSameRendering(source, File("cache.pdf").string(), pages);
}

}  // namespace content_writer_roundtrip_test
