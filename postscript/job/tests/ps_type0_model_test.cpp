// Type 0 fonts of a real document seen by the composite-font paths: the view of a Korea1 font
// under Identity-H with a style suffix, and the one-item record named from it.
#include "postscript/job/ps_doc_trailer.h"
#include "postscript/job/ps_type0_fonts.h"
#include "postscript/job/tests/ps_dsc_env.h"

// The header's environment resets the recording fakes of other tests; nothing records here.
namespace fake_dsc {
Calls& Recorded() {
  static Calls calls;
  return calls;
}
void PutInPlace() {}
}  // namespace fake_dsc

namespace {

using dsc_testing::DscTest;

constexpr ASInt32 kBatang = 3;  // Type 0, Identity-H, Korea1 supplement 2
constexpr ASInt32 kMincho = 5;  // Type 0, vertical Japan1 CMap
constexpr ASInt32 kSimple = 7;  // TrueType

const char* kScript = R"PY(
import sys
sys.path.insert(0, sys.argv[1])
import pdfgen
fonts = [
    b"<< /Type /Font /Subtype /Type0 /BaseFont /Batang,Bold /Encoding /Identity-H "
    b"/DescendantFonts [4 0 R] >>",
    b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Batang,Bold "
    b"/CIDSystemInfo << /Registry (Adobe) /Ordering (Korea1) /Supplement 2 >> >>",
    b"<< /Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light /Encoding /90ms-RKSJ-V "
    b"/DescendantFonts [6 0 R] >>",
    b"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Ryumin-Light "
    b"/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 4 >> >>",
    b"<< /Type /Font /Subtype /TrueType /BaseFont /Foo /Encoding /WinAnsiEncoding >>",
]
page = {"content": b"0 0 10 10 re f",
        "resources": b"<< /Font << /F1 3 0 R /F2 5 0 R /F3 7 0 R >> >>"}
open(sys.argv[2] + "/type0.pdf", "wb").write(pdfgen.build_shared_pdf(fonts, [page]))
)PY";

class Type0ModelTest : public DscTest {
 protected:
  static void SetUpTestSuite() {
    DscTest::SetUpTestSuite();
    dir_ = std::make_unique<lark_testing::TempDir>();
    std::string out;
    made_ = lark_testing::RunProcess(
                {"python3", "-c", kScript, LARK_SOURCE_DIR "/testing", dir_->path().string()}, "",
                &out) == 0;
  }
  static void TearDownTestSuite() {
    dir_.reset();
    DscTest::TearDownTestSuite();
  }
  PDFont Font(PDDoc doc, ASInt32 number) {
    PDFont font = nullptr;
    EXPECT_EQ(RaisedBy([&] { font = PSAcquirePDFont(doc, Obj(doc, number)); }), 0u);
    return font;
  }
  static inline std::unique_ptr<lark_testing::TempDir> dir_;
  static inline bool made_ = false;
};

TEST_F(Type0ModelTest, ViewsAndNamedRecordsOfDocumentFonts) {
  if (!made_) GTEST_SKIP() << "fixture not made";
  PDDoc doc = OpenPath(dir_->path().string() + "/type0.pdf");
  ASSERT_NE(doc, nullptr);
  PSType0Font batang;
  ASSERT_EQ(RaisedBy([&] { batang = PSType0FontOf(Font(doc, kBatang)); }), 0u);
  EXPECT_TRUE(batang.type0);
  EXPECT_FALSE(batang.type3);
  EXPECT_FALSE(batang.embedded);
  EXPECT_EQ(batang.registryOrdering, "Adobe-Korea1");
  EXPECT_EQ(batang.encodingName, "Identity-H");
  EXPECT_EQ(batang.name, "Batang");
  EXPECT_EQ(batang.style, 2);
  EXPECT_EQ(batang.baseName, "Batang");
  EXPECT_EQ(batang.supplement, 2);
  EXPECT_EQ(batang.writingMode, 0);
  // No font model is installed in a job: the classification stays serif.
  EXPECT_EQ(batang.classification[0], 0);
  EXPECT_EQ(batang.classification[1], 0);

  PSType0Font mincho;
  ASSERT_EQ(RaisedBy([&] { mincho = PSType0FontOf(Font(doc, kMincho)); }), 0u);
  EXPECT_EQ(mincho.registryOrdering, "Adobe-Japan1");
  EXPECT_EQ(mincho.encodingName, "90ms-RKSJ-V");
  EXPECT_EQ(mincho.writingMode, 1);
  EXPECT_EQ(mincho.supplement, 4);

  PSType0Font simple;
  ASSERT_EQ(RaisedBy([&] { simple = PSType0FontOf(Font(doc, kSimple)); }), 0u);
  EXPECT_FALSE(simple.type0);

  // The Korea1 font is named by one item over its collection's CMap.
  PSFontDownloadState* state = PSFontDownloadStateNew(&client_);
  int key = 0;
  batang.engineKey = &key;
  EXPECT_EQ(PSFontBuildCJKResource(batang, state, nullptr, 0), 1);
  PSFontRecord* record = PSFontRecordFind(state, &key);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->flags & 0x80, 0x80u);
  ASSERT_EQ(record->cjk->items.size(), 1u);
  EXPECT_STREQ(record->cjk->items[0].compositeName, "Batang");
  EXPECT_STREQ(record->cjk->items[0].cmapName, "Adobe-Korea1-2");
  EXPECT_EQ(record->cjk->items[0].style, 2);
  PSFontDownloadStateFree(state);
}

}  // namespace
