// The content reader's shown text: strings become runs of text elements gathered while nothing
// else comes between, placed by the line origin, line position and TJ displacement, and clipping
// render modes put text into the clip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/cos_streams.h"
#include "editing/pde_clip.h"
#include "editing/pde_contents.h"
#include "editing/reader/pe_contrd_private.h"
#include "editing/tests/editing_env.h"
#include "editing/text/pde_text.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_record.h"

namespace {

using editing_test::EditingTest;

class ContentReaderTextTest : public EditingTest {
 protected:
  void SetUp() override {
    EditingTest::SetUp();
    PDDoc doc = NewDoc();
    ASSERT_NE(doc, nullptr);
    cos_ = CosOf(doc);
    content_ = PDEContentCreate();
    const CosObj font = CosNewDict(cos_, 1);
    CosDictPutByString(font, "Type", CosNewNameFromString(cos_, 0, "Font"));
    CosDictPutByString(font, "Subtype", CosNewNameFromString(cos_, 0, "Type1"));
    CosDictPutByString(font, "BaseFont", CosNewNameFromString(cos_, 0, "Helvetica"));
    const CosObj fonts = CosNewDict(cos_, 0);
    CosDictPutByString(fonts, "F1", font);
    resources_ = CosNewDict(cos_, 0);
    CosDictPutByString(resources_, "Font", fonts);
  }
  void TearDown() override {
    PDERelease(content_);
    EditingTest::TearDown();
  }

  // Reads the text into a new content; the code raised, 0 for none.
  ASErrorCode Read(const std::string& text) {
    PDERelease(content_);
    content_ = PDEContentCreate();
    const CosObj stream = ContentStream(text);
    return RaisedBy([&] {
      _t_PDEState* state = PDEContentParseStream(content_, stream, resources_, 0, 0);
      PEContRdRun(state);  // destroys the state when it raises
      PEContRdDestroy(state);
    });
  }
  // A content stream of the bytes, in the test's document.
  CosObj ContentStream(const std::string& bytes) {
    _t_ASStmRec* source = ASMemStmOpenRead(bytes.data(), static_cast<int32_t>(bytes.size()));
    CosObj stream = CosNewNull();
    const ASErrorCode code = RaisedBy([&] {
      stream = CosNewStream(cos_, 1, source, 0, 0, CosNewDict(cos_, 0), CosNewNull(),
                            static_cast<ASInt32>(bytes.size()));
    });
    ASStmClose(source);
    EXPECT_EQ(code, 0u);
    return stream;
  }
  std::vector<ASInt16> Types() {
    std::vector<ASInt16> types;
    for (ASInt32 i = 0; i < PDEContentGetNumElems(content_); ++i)
      types.push_back(PDEObjectGetType(PDEContentGetElem(content_, i)));
    return types;
  }
  PDETextItem RunOf(ASInt32 element, ASInt32 run) {
    return PDETextGetRun(PDEContentGetElem(content_, element), run);
  }
  static std::string Bytes(PDETextItem run) {
    return std::string(reinterpret_cast<const char*>(run->bytes), static_cast<size_t>(run->length));
  }
  // Where the run's first character is drawn, x.
  static double X(PDETextItem run) {
    PDEDoubleMatrix m;
    PDETextItemGetMatrixAtD(run, 0, &m);
    return m.e;
  }

  CosDoc cos_ = nullptr;
  CosObj resources_ = CosNewNull();
  PDEContent content_ = nullptr;
};

TEST_F(ContentReaderTextTest, StringsBecomeRunsOfOneElementUntilSomethingComesBetween) {
  ASSERT_EQ(Read("BT /F1 12 Tf 1 0 0 1 10 20 Tm (AB) Tj ET BT /F1 12 Tf (C) Tj ET"), 0u);
  ASSERT_EQ(Types(), (std::vector<ASInt16>{kPDEText}));
  PDEObject text = PDEContentGetElem(content_, 0);
  ASSERT_EQ(PDETextGetNumRuns(text), 2);
  PDETextItem first = RunOf(0, 0);
  EXPECT_EQ(Bytes(first), "AB");
  EXPECT_EQ(first->matrix.e, 10);
  EXPECT_EQ(first->matrix.f, 20);
  EXPECT_EQ(first->explicitOffsets, 1);
  EXPECT_EQ(first->textState->flags, 0x8u);
  EXPECT_EQ(first->textState->fontSize, 12 * fixedOne);
  EXPECT_EQ(PDEFontGetNameAtom(first->font), ASAtomFromString("Helvetica"));

  ASSERT_EQ(Read("BT /F1 12 Tf (A) Tj ET 0 0 m 5 5 l S BT /F1 12 Tf (B) Tj ET"), 0u);
  EXPECT_EQ(Types(), (std::vector<ASInt16>{kPDEText, kPDEPath, kPDEText}));
}

TEST_F(ContentReaderTextTest, PositionsFollowTheLineAndTheDisplacement) {
  // Each string starts where the one before ended; TJ numbers move the next string back.
  ASSERT_EQ(Read("BT /F1 12 Tf 100 200 Td (A) Tj [(B) -500 (C)] TJ ET"), 0u);
  ASSERT_EQ(PDETextGetNumRuns(PDEContentGetElem(content_, 0)), 3);
  const double a = 0.667 * 12, b = 0.667 * 12;
  EXPECT_NEAR(X(RunOf(0, 0)), 100, 1e-9);
  EXPECT_NEAR(X(RunOf(0, 1)), 100 + a, 1e-9);
  EXPECT_NEAR(RunOf(0, 2)->kernOffset.x, 6, 1e-9);
  EXPECT_NEAR(X(RunOf(0, 2)), 100 + a + b + 6, 1e-9);

  // An adjustment at the end of TJ goes to the next TJ's string, not to Tj's.
  ASSERT_EQ(Read("BT /F1 10 Tf [(A) 250] TJ [(B)] TJ ET"), 0u);
  EXPECT_NEAR(RunOf(0, 1)->kernOffset.x, -2.5, 1e-9);
  ASSERT_EQ(Read("BT /F1 10 Tf [(A) 250] TJ (B) Tj ET"), 0u);
  EXPECT_EQ(RunOf(0, 1)->kernOffset.x, 0);

  // Lines: T* moves by the leading, the quote operators move and show; " sets both spacings.
  ASSERT_EQ(Read("BT /F1 10 Tf 0 -14 TD (A) Tj T* (B) Tj 2 1 (C) \" ET"), 0u);
  EXPECT_NEAR(RunOf(0, 1)->lineOffset.y, -28, 1e-9);
  PDETextItem c = RunOf(0, 2);
  EXPECT_NEAR(c->lineOffset.y, -42, 1e-9);
  EXPECT_EQ(c->textState->flags, 0x8u | 0x1u | 0x2u);
  EXPECT_EQ(c->textState->wordSpacing, 2 * fixedOne);
  EXPECT_EQ(c->textState->charSpacing, fixedOne);

  EXPECT_EQ(Read("BT /F1 10 Tf [(A) /N] TJ ET"), 0x4010000Eu);
  EXPECT_EQ(Read("BT (A) Tj ET"), 0x40000003u) << "no font";
}

TEST_F(ContentReaderTextTest, ClippingModesPutTextIntoTheClip) {
  ASSERT_EQ(Read("BT /F1 10 Tf 7 Tr (A) Tj (B) Tj ET 0 0 m 1 1 l S"), 0u);
  ASSERT_EQ(Types(), (std::vector<ASInt16>{kPDEPath}));
  PDEClip clip = PDEElementGetClip(PDEContentGetElem(content_, 0));
  ASSERT_NE(clip, nullptr);
  ASSERT_EQ(PDEClipGetNumElems(clip), 1);
  PDEObject text = PDEClipGetElem(clip, 0);
  ASSERT_EQ(PDEObjectGetType(text), kPDEText);
  EXPECT_EQ(PDETextGetNumRuns(text), 2);
  EXPECT_EQ(PDETextGetRun(text, 0)->gstate, nullptr);

  // A marked-content point between two clipping strings commits the first: the clip gains two
  // text elements, grouped at ET so they clip as one.
  ASSERT_EQ(Read("BT /F1 10 Tf 7 Tr (A) Tj /Tag MP (B) Tj ET 0 0 m 1 1 l S"), 0u);
  ASSERT_EQ(Types(), (std::vector<ASInt16>{kPDEPlace, kPDEPath}));
  clip = PDEElementGetClip(PDEContentGetElem(content_, 1));
  ASSERT_EQ(PDEClipGetNumElems(clip), 1);
  ASSERT_EQ(PDEObjectGetType(PDEClipGetElem(clip, 0)), kPDEGroup);
  // A Q inside the text object: no grouping.
  ASSERT_EQ(Read("BT /F1 10 Tf 7 Tr (A) Tj /Tag MP (B) Tj q Q ET 0 0 m 1 1 l S"), 0u);
  clip = PDEElementGetClip(PDEContentGetElem(content_, 1));
  EXPECT_EQ(PDEClipGetNumElems(clip), 2);

  // Visible and clipping: the run is shown and clips.
  ASSERT_EQ(Read("BT /F1 10 Tf 4 Tr (A) Tj ET 0 0 m 1 1 l S"), 0u);
  ASSERT_EQ(Types(), (std::vector<ASInt16>{kPDEText, kPDEPath}));
  EXPECT_EQ(PDEClipGetNumElems(PDEElementGetClip(PDEContentGetElem(content_, 1))), 1);
}

}  // namespace
