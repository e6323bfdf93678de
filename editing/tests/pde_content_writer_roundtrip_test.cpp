// Content writes read back: streams with filters and form keys as qpdf sees them; contents of
// every element kind the writer handles read again with the same elements; and pages read,
// written as their Contents and Resources, saved and rendered as before.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cos/cos_streams.h"
#include "document/pd_doc_save.h"
#include "document/pd_page.h"
#include "editing/pde_clip.h"
#include "editing/pde_colorspace.h"
#include "editing/pde_contents.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_path.h"
#include "editing/tests/editing_env.h"
#include "editing/writer/pde_content_writer.h"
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

}  // namespace content_writer_roundtrip_test
