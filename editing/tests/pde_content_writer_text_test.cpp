// The content writer's text: text objects, font and size, positions as Td, TD, T* or kerning
// numbers in one TJ array, the show buffer, hex strings for Type0 fonts and ActualText spans.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "cos/cos_streams.h"
#include "editing/tests/content_writer_env.h"
#include "editing/tests/pde_font_env.h"
#include "editing/writer/pde_content_writer.h"
#include "editing/writer/pde_res_names.h"
#include "editing/pde_doc_records.h"
#include "support/core/as_containers.h"

namespace content_writer_text_test {

using pdefont_test::FontTest;

// Builds text runs, has the writer turn them into a content stream, and compares that stream with
// expected text, down to spaces and line ends. Run fills in a run and keeps its bytes in the
// fixture; Write passes a list of runs to the writer as one text element and returns the stream,
// with the resource dictionary if asked. SetUp opens a small document with a Type1 and a Type0
// font and makes the content, so both helpers work only after it has finished. The tests share the
// text state, and a test that needs other values points its run at a changed copy.
class ContentWriterTextTest : public FontTest {
 protected:
  void SetUp() override {
    FontTest::SetUp();
    // The base SetUp may skip or fail, and a return there does not end this function; going on
    // would build the document on a fixture that is not ready.
    if (IsSkipped() || HasFatalFailure()) return;
    // The strings become objects 3, 4 and 5 in this order. The Type0 font names its descriptor as
    // 4 0 R and the Font calls below use 3 and 5, so a new object belongs at the end.
    doc_ = Doc({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                "<< /Type /FontDescriptor /FontName /X /Flags 32 /FontBBox [0 0 0 0] /Ascent 700 "
                "/Descent -200 /CapHeight 650 /ItalicAngle 0 /StemV 80 >>",
                "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
                "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X "
                "/FontDescriptor 4 0 R /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                "/Supplement 0 >> /DW 500 >>] >>"});
    ASSERT_NE(doc_, nullptr);
    helvetica_ = Font(doc_, 3);
    type0_ = Font(doc_, 5);
    content_ = PDEContentCreate();
  }
  void TearDown() override {
    // The content goes before the base class tears down what it was made with.
    PDERelease(content_);
    FontTest::TearDown();
  }

  // The run holds pointers into the fixture, to state_ and texts_, so it stays usable until the
  // test ends. The matrix is a plain move to x, y; a test that wants a turn changes a to d
  // afterwards.
  PDEWriteTextRun Run(const std::string& text, double x, double y, PDEFont font = nullptr) {
    PDEWriteTextRun run{};
    run.font = font ? font : helvetica_;
    run.textState = &state_;
    run.textMatrix = {1, 0, 0, 1, x, y};
    // A deque leaves its elements in place when it grows at the end. In a vector, growth would
    // move the strings, and short ones keep their bytes inside the object, so earlier runs would
    // point to freed memory.
    const std::string& kept = texts_.emplace_back(text);
    run.bytes = reinterpret_cast<const ASUns8*>(kept.data());
    run.length = static_cast<ASInt32>(kept.size());
    return run;
  }

  // Writes the runs as one text element at identity; the stream and the resources.
  std::string Write(const std::vector<PDEWriteTextRun>& runs, CosObj* resources = nullptr,
                    ASUns32 flags = kPDEWriteAssumeInitialState) {
    // If the writer raises, the check below fails and this stays empty, so the caller's comparison
    // fails too.
    std::string out;
    CosObj res;
    EXPECT_EQ(RaisedBy([&] {
                out = content_writer_env::WriteWithState(
                    content_, flags, PDDocGetCosDoc(doc_), 1,
                    [&](PDEWriteState* s) {
                      PDEWriteTextRuns(s, runs.data(), static_cast<ASInt32>(runs.size()),
                                       kPDEIdentity, 0);
                    },
                    &res);
              }),
              0u);
    if (resources) *resources = res;
    return out;
  }

  std::deque<std::string> texts_;  // the bytes runs point to
  PDDoc doc_ = nullptr;
  PDEFont helvetica_ = nullptr;
  PDEFont type0_ = nullptr;
  PDEContent content_ = nullptr;
  // Size 12; bit 3 says the widths scale with it.
  PDETextState state_{0x8, 0, 0, 0, 12 * fixedOne, 100 * fixedOne, 0};
};

// Helvetica's "Hello" is 2278 thousandths wide: 27.336 at size 12.
constexpr double kHelloEnd = 72 + 27.336;

TEST_F(ContentWriterTextTest, OneRunGivesATextObjectAndItsResources) {
  CosObj res;
  EXPECT_EQ(Write({Run("Hello", 72, 700)}, &res),
            "BT\n/T1_0 12 Tf\n72 700 Td\n(Hello)Tj\nET\n");
  const CosObj fonts = CosDictGet(res, ASAtomFromString("Font"));
  ASSERT_EQ(CosObjGetType(fonts), CosDict);
  EXPECT_EQ(CosDictLength(fonts), 1);
  EXPECT_NE(CosObjGetType(CosDictGet(fonts, ASAtomFromString("T1_0"))), CosNull);
  const CosObj procSets = CosDictGet(res, ASAtomFromString("ProcSet"));
  ASSERT_EQ(CosArrayLength(procSets), 2);
  EXPECT_EQ(CosNameValue(CosArrayGet(procSets, 0)), ASAtomFromString("PDF"));
  EXPECT_EQ(CosNameValue(CosArrayGet(procSets, 1)), ASAtomFromString("Text"));
}

// The kerning number is the gap in thousandths of the font size with its sign turned: 3 / 12 *
// 1000 = 250 gives -250. A gap of 100 would be 8333, above 5000, so a Td is written instead. Td
// counts from the start of the line and not from the end of the shown text, hence 27.336 + 100 =
// 127.336. TD also sets the leading, here to 14, which is what lets T* stand for the next equal
// step.
TEST_F(ContentWriterTextTest, PositionsTakeTheCheapestOperator) {
  const struct {
    const char* what;
    double x, y;
    const char* expected;
  } cases[] = {
      {"small gap: one TJ array", kHelloEnd + 3, 700,
       "BT\n/T1_0 12 Tf\n72 700 Td\n[(Hello)-250(World)]TJ\nET\n"},
      {"no gap: one string", kHelloEnd, 700, "BT\n/T1_0 12 Tf\n72 700 Td\n(HelloWorld)Tj\nET\n"},
      {"gap above 5000", kHelloEnd + 100, 700,
       "BT\n/T1_0 12 Tf\n72 700 Td\n(Hello)Tj\n127.336 0 Td\n(World)Tj\nET\n"},
      {"new line", 72, 686, "BT\n/T1_0 12 Tf\n72 700 Td\n(Hello)Tj\n0 -14 TD\n(World)Tj\nET\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Write({Run("Hello", 72, 700), Run("World", c.x, c.y)}), c.expected) << c.what;
  // A second line as far down as the last TD: T*.
  EXPECT_EQ(Write({Run("Hello", 72, 700), Run("World", 72, 686), Run("Again", 72, 672)}),
            "BT\n/T1_0 12 Tf\n72 700 Td\n(Hello)Tj\n0 -14 TD\n(World)Tj\nT*\n(Again)Tj\nET\n");
  // Another linear part needs Tm.
  PDEWriteTextRun turned = Run("World", 200, 200);
  // A quarter turn: a, b, c, d become 0 1 -1 0. Tm sets the whole matrix, so 200 200 appears as
  // given and not as a distance from 72 700.
  turned.textMatrix.a = 0;
  turned.textMatrix.b = 1;
  turned.textMatrix.c = -1;
  turned.textMatrix.d = 0;
  EXPECT_EQ(Write({Run("Hello", 72, 700), turned}),
            "BT\n/T1_0 12 Tf\n72 700 Td\n(Hello)Tj\n0 1 -1 0 200 200 Tm\n(World)Tj\nET\n");
}

TEST_F(ContentWriterTextTest, LongStringsHexStringsAndActualText) {
  const std::string longText(200, 'a');
  // The long run starts exactly where Hello ends, so no move is needed between them and only its
  // length keeps it out of the string before it.
  const std::string out = Write({Run("Hello", 72, 700), Run(longText, kHelloEnd, 700)});
  // The long run is its own string, after the buffered one.
  EXPECT_EQ(out.find("BT\n/T1_0 12 Tf\n72 700 Td\n(Hello)Tj\n(aaaa"), 0u) << out;
  // The tail "aaaa)Tj", line end, "ET", line end is 11 characters long.
  EXPECT_EQ(out.substr(out.size() - 11), "aaaa)Tj\nET\n") << out;

  // The length is given because the first byte is zero; read as a C string the literal would be
  // empty.
  const std::string codes("\x00\x01\x00\x02", 4);
  EXPECT_EQ(Write({Run(codes, 10, 10, type0_)}), "BT\n/C2_0 12 Tf\n10 10 Td\n<00010002>Tj\nET\n");

  PDEWriteTextRun spoken = Run("A", 10, 10);
  // The text ends at the zero. In the output it is UTF-16 with a byte order mark, so A becomes
  // FEFF0041. BDC and EMC both fall between BT and ET, which keeps the span properly nested in the
  // text object.
  const ASUns32 text[] = {'A', 0};
  spoken.actualText = text;
  EXPECT_EQ(Write({spoken}),
            "BT\n/T1_0 12 Tf\n/Span<</ActualText<FEFF0041>>> BDC \n10 10 Td\n(A)Tj\nEMC \nET\n");
}

TEST_F(ContentWriterTextTest, CodesShownInAFontWithPendingWritesAreRecorded) {
  CosDoc cos = PDDocGetCosDoc(doc_);
  // Shown while nothing is pending: no record is kept.
  Write({Run("Hi", 10, 10)});
  EXPECT_EQ(PDEDocFontUsageFind(cos, helvetica_), nullptr);
  // Set by hand, so the second Write meets a font with pending widths while the first did not.
  helvetica_->flags |= kPDEFontWidthsPending;
  Write({Run("Hello", 10, 10)});
  ASHashTable* codes = PDEDocFontUsageCodes(cos, helvetica_);
  ASSERT_NE(codes, nullptr);
  for (const char* code : {"H", "e", "l", "o"}) {
    // The table's keys are four bytes with the highest first, so a one-byte code sits in the last:
    // H is 00 00 00 48.
    const ASUns8 key[4] = {0, 0, 0, static_cast<ASUns8>(code[0])};
    EXPECT_NE(ASHashTableFind(codes, key), nullptr) << code;
  }
  // The letter i was shown only in "Hi", before the flag was set. Its absence proves that earlier
  // text is not added later.
  const ASUns8 unused[4] = {0, 0, 0, 'i'};
  EXPECT_EQ(ASHashTableFind(codes, unused), nullptr);
}

TEST_F(ContentWriterTextTest, TextStateIsWrittenWhereItIsNotKnownOrChanges) {
  PDEWriteTextRun spaced = Run("B", 20, 10);
  PDETextState wide = state_;
  // Half a point in 16.16 fixed, written as 0.5. Only this field differs from the first run's
  // state.
  wide.charSpacing = fixedOne / 2;
  spaced.textState = &wide;
  // Flags of 0 drop the assumption of an initial state, so even default values are written before
  // the first string.
  const std::string out = Write({Run("A", 10, 10), spaced}, nullptr, 0);
  EXPECT_EQ(out.find("BT\n/T1_0 12 Tf\n0 Tc 0 Tw 0  Ts 100  Tz 0 Tr 10 10 Td\n(A)Tj\n0.5 Tc "), 0u)
      << out;
  // The first Tw stands at offset 22, so a search from 40 passes it and would find only a second
  // one. The changed spacing must not bring the unchanged values along.
  EXPECT_EQ(out.find("Tw", 40), std::string::npos) << out;
}

}  // namespace content_writer_text_test
