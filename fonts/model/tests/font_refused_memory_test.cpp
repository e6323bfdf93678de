// Memory refused at every step of acquiring fonts and building their tables, widths and metrics:
// each failure raises (never a partial table or widths record taken for success), adds no
// half-built record, and leaks nothing.
#include <cstdlib>
#include <optional>
#include <string>

#include "cos/tests/cos_open_env.h"
#include "document/pd_doc.h"
#include "fonts/model/pd_font.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "postscript/port/doc_resources.h"

namespace {

int gAllowed = -1;  // allocations left before every one is refused; -1: no limit

void* Limited(void*, ASSize size) {
  if (gAllowed == 0) return nullptr;
  if (gAllowed > 0) --gAllowed;
  return std::malloc(size);
}
void PlainFree(void*, void* block) { std::free(block); }

// Without the thread heap every block comes from the process procedures, so each can be refused.
class FontRefusedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASErrorCode result = 1;
    ASProcessMemSetProcs(Limited, nullptr, PlainFree, nullptr, nullptr, &result);
    ASSERT_EQ(result, 0u);
    env_.emplace(true, 0, false);
    ASSERT_EQ(RaisedBy([] {
                CosInitThread(TestTempFileProc, nullptr, nullptr, 0x200000);
                CosInstallBodyMakers();
                CoreEnsureThreadGlobals();
                Notify_Init();
              }),
              0u);
    scope_.emplace();
  }
  void TearDown() override {
    gAllowed = -1;
    if (doc_) RaisedBy([&] { PDDocClose(doc_); });
    file_.reset();
    scope_.reset();
    RaisedBy([] {
      Notify_Terminate();
      CoreDestroyThreadGlobals();
      CosTermThread();
    });
    env_.reset();
    ASProcessMemResetProcs();
  }

  void Open(const std::vector<std::string>& bodies) {
    PdfWriter w;
    w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    for (size_t i = 0; i < bodies.size(); ++i) w.Object(static_cast<int>(10 + i), bodies[i]);
    w.Finish();
    file_.emplace(CosTestFile(w.text));
    ASSERT_EQ(RaisedBy([&] {
                doc_ = PDDocOpenFromASFile(ASFileClassesGetHandle(*file_), nullptr, nullptr, 1);
                // Loaded first: an object that cannot be loaded reads as null, not as a failure.
                for (size_t i = 0; i < bodies.size(); ++i)
                  CosObjGetType(CosDocGetObjByFileNumber(PDDocGetCosDoc(doc_), 10 + i));
              }),
              0u);
  }

  // Runs `step` with 0, 1, 2, ... allocations allowed until it succeeds.
  template <class Step>
  static int RefuseUntilDone(Step step) {
    for (int allowed = 0; allowed < 2000; ++allowed) {
      gAllowed = allowed;
      const ASErrorCode code = RaisedBy(step);
      gAllowed = -1;
      if (code == 0) return allowed;
      // A module resource whose copy cannot be made answers 0x40000007, an empty block pool 0x203.
      EXPECT_TRUE(code == 0x40000002u || code == 0x40000007u || code == 0x203u)
          << std::hex << code << " " << allowed;
    }
    ADD_FAILURE() << "never succeeded";
    return -1;
  }

  PDDoc doc_ = nullptr;
  std::optional<ASFileClasses::File> file_;

 private:
  std::optional<ThreadEnv> env_;
  std::optional<ASExceptionScope> scope_;
};

TEST_F(FontRefusedMemoryTest, AcquisitionTablesWidthsAndMetrics) {
  Open(
      {"<< /Type /Font /Subtype /Type0 /BaseFont /Jp /Encoding /Identity-H "
       "/DescendantFonts [11 0 R 12 0 R] >>",
       "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /A /FontDescriptor 13 0 R "
       "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) >> /W [1 [500 600] 10 20 700] "
       "/W2 [1 2 -1000 500 880] >>",
       "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /B /FontDescriptor 13 0 R "
       "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) >> >>",
       "<< /Type /FontDescriptor /Flags 4 /FontBBox [0 -120 1000 880] /Ascent 880 /Descent -120 "
       "/FD << /Sub 15 0 R >> >>",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Differences "
       "[65 /Asmall /B] >> /FirstChar 65 /LastChar 66 /Widths [500 600] >>",
       "<< /Type /FontDescriptor /Flags 6 /FontBBox [0 0 500 500] >>"});
  ASSERT_TRUE(doc_);
  // The document's resources record and the thread's tables are made on first use.
  DocResourcesRec* res = nullptr;
  RefuseUntilDone([&] { res = PDDocGetResourcesRec(doc_); });
  ASSERT_TRUE(res);
  RefuseUntilDone([] { PDEncodingInitThreadTables() || (ASRaise(0x40000002), 0); });

  PDFont type0 = nullptr;
  const int steps = RefuseUntilDone([&] {
    type0 = DocResourcesRecGetFont(
        res,
        PDFontAcquireFromCosObj(res, CosDocGetObjByFileNumber(PDDocGetCosDoc(doc_), 10), nullptr));
  });
  EXPECT_GT(steps, 0);
  ASSERT_TRUE(type0);
  // Descendants acquired before a refusal stay; no record is added twice.
  EXPECT_EQ(res->FontCount(), 3);

  PDCIDMetrics* cid = nullptr;
  RefuseUntilDone([&] { cid = PDCIDMetricsBuild(type0->descendants[0]); });
  ASSERT_TRUE(cid);
  EXPECT_EQ(PDCIDGetWidth(15, nullptr, cid), ASFixedDiv(700 << 16, 1000 << 16));
  PDCIDMetricsFree(cid);

  PDFontMetrics m{};
  RefuseUntilDone([&] { PDFontGetMetrics(type0, ASAtomFromString("Sub"), &m, sizeof m); });
  EXPECT_TRUE(m.flags & 0x2);

  PDFont latin = nullptr;
  RefuseUntilDone([&] {
    latin = DocResourcesRecGetFont(
        res,
        PDFontAcquireFromCosObj(res, CosDocGetObjByFileNumber(PDDocGetCosDoc(doc_), 14), nullptr));
  });
  ASSERT_TRUE(latin);
  PDFontEncodingTable* table = nullptr;
  RefuseUntilDone([&] { table = PDFontAcquireEncodingTable(latin); });
  ASSERT_TRUE(table);
  EXPECT_STREQ(table->glyphNames[65], "Asmall");
  EXPECT_EQ(table->charSetKind, 2);
  PDFontReleaseEncodingTable(table);
  PDFontWidths* widths = nullptr;
  RefuseUntilDone([&] { widths = PDFontBuildWidths(latin); });
  ASSERT_TRUE(widths);
  EXPECT_EQ(widths->widths[66], ASFixedDiv(600 << 16, 1000 << 16));
  PDFontWidthsFree(widths);
}

}  // namespace
