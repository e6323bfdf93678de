// Text-run and text-element tests: fonts of a small document (Helvetica with its standard metrics,
// Type0 fonts of 1000-unit CIDs) and runs made over them, released before the fonts.
#pragma once

#include <string>
#include <vector>

#include "editing/tests/pde_font_env.h"
#include "editing/text/pde_text.h"
#include "support/core/as_containers.h"

namespace pdetext_test {

// Builds a document holding two plain Helvetica fonts and one Type0 font per writing direction,
// then makes runs and text elements over them. SetUp must succeed first, because a run made
// without a font falls back on the Helvetica it loads. Creation goes through RaisedBy, so a raised
// error becomes a test failure plus a null result that callers check. Whatever the helpers create
// is queued in one list, which TearDown empties before the base fixture's own tear-down.
constexpr ASErrorCode kBadParm = 0x40000003;

inline double D(ASFixed v) { return ASFixedToDouble(v); }
inline ASFixed F(double v) { return ASFloatToFixed(v); }

// Sizes and spacings are given as plain numbers and hScale in percent, so 50 means half width; the
// rise is fixed at 0.
inline PDETextState State(double size, ASUns32 flags = 0, double hScale = 100, double tc = 0,
                          double tw = 0, ASInt32 render = 0) {
  return PDETextState{flags, F(tc), F(tw), render, F(size), F(hScale), 0};
}

class TextTest : public pdefont_test::FontTest {
 protected:
  void SetUp() override {
    FontTest::SetUp();
    // A fatal assertion or skip in the base SetUp only returns from that function, so it has to be
    // asked about here before the document is built.
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string type0 =
        "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-%s /DescendantFonts "
        "[<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /FontDescriptor 4 0 R /DW 1000 "
        "/W [1 [500]] /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
        ">>] >>";
    char h[600], v[600];
    std::snprintf(h, sizeof h, type0.c_str(), "H");
    std::snprintf(v, sizeof v, type0.c_str(), "V");
    // The strings become objects 3, 4, 5 and so on in this order. The Type0 fonts name their
    // descriptor as 4 0 R, so inserting a string earlier breaks that reference and the Font calls
    // below.
    doc_ = Doc({
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",  // 3
        "<< /Type /FontDescriptor /FontName /X /Flags 4 /FontBBox [-100 -200 900 800] "
        "/Ascent 800 /Descent -200 /CapHeight 700 /ItalicAngle 0 /StemV 80 >>",               // 4
        h,                                                                                    // 5
        v,                                                                                    // 6
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",  // 7
    });
    ASSERT_NE(doc_, nullptr);
    helvetica_ = Font(doc_, 3);
    horizontal_ = Font(doc_, 5);
    vertical_ = Font(doc_, 6);
    winAnsi_ = Font(doc_, 7);
    ASSERT_TRUE(helvetica_ && horizontal_ && vertical_ && winAnsi_);
  }
  void TearDown() override {
    for (PDEObject o : objects_) PDERelease(o);
    objects_.clear();
    FontTest::TearDown();
  }

  // A run released at tear-down.
  PDETextItem Run(const std::string& bytes, const PDETextState* state = nullptr,
                  PDEFont font = nullptr, const ASFixedMatrix& matrix = kPDEIdentity) {
    PDETextItem run = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                run =
                    PDETextItemCreate(reinterpret_cast<const ASUns8*>(bytes.data()),
                                      static_cast<ASInt32>(bytes.size()), font ? font : helvetica_,
                                      nullptr, 0, state, state ? sizeof *state : 0, &matrix);
              }),
              0u);
    if (run) objects_.push_back(&run->header);
    return run;
  }
  static std::string Bytes(PDETextItem run) {
    // The explicit length keeps zero bytes, which two-byte codes such as 00 01 contain.
    return std::string(reinterpret_cast<const char*>(run->bytes), static_cast<size_t>(run->length));
  }
  // A text element of runs with these strings, released at tear-down.
  PDEText Text(const std::vector<std::string>& strings, const PDETextState* state = nullptr) {
    PDEText text = nullptr;
    EXPECT_EQ(RaisedBy([&] { text = PDETextCreate(); }), 0u);
    if (!text) return nullptr;
    objects_.push_back(text);
    for (const std::string& s : strings) {
      PDETextItem run = Run(s, state);
      EXPECT_EQ(RaisedBy([&] { PDETextInsertRunAt(text, kASListAppend, run); }), 0u);
    }
    return text;
  }
  static std::vector<std::string> Strings(PDEText text) {
    std::vector<std::string> out;
    for (ASInt32 i = 0; i < PDETextGetNumRuns(text); ++i)
      out.push_back(Bytes(PDETextGetRun(text, i)));
    return out;
  }
  // Takes over the caller's reference, so the test must not release the object as well.
  void Keep(PDEObject object) { objects_.push_back(object); }

  PDDoc doc_ = nullptr;
  PDEFont helvetica_ = nullptr;
  PDEFont horizontal_ = nullptr;
  PDEFont vertical_ = nullptr;
  PDEFont winAnsi_ = nullptr;
  std::vector<PDEObject> objects_;
};

}  // namespace pdetext_test
