// Adding text with a font made of member fonts, over the test engine whose composite font answers
// its members' matrices and mapping data: codes split by member, runs placed by the members'
// matrices, and a malformed Identity length refused before anything changes.
#include "editing/fonts/pde_font.h"
#include "editing/tests/sys_font_env.h"
#include "editing/text/pde_text.h"
#include "support/core/as_containers.h"
#include "support/core/as_memory.h"

namespace sysfont_test {
namespace {

class PDETextMembersTest : public FakeSysFontTest {
 protected:
  void TearDown() override {
    for (PDEObject o : objects_) PDERelease(o);
    objects_.clear();
    FakeSysFontTest::TearDown();
  }
  PDEFont FontOf(CosDoc doc, const char* subtype, const char* base) {
    CosObj dict = CosNewDict(doc, 1);
    CosDictPut(dict, A("Type"), CosNewName(doc, 0, A("Font")));
    CosDictPut(dict, A("Subtype"), CosNewName(doc, 0, A(subtype)));
    CosDictPut(dict, A("BaseFont"), CosNewName(doc, 0, A(base)));
    PDEFont font = nullptr;
    EXPECT_EQ(RaisedBy([&] { font = PDEFontNewFromCosDict(dict, kPDEFontFromDict); }), 0u);
    if (font) objects_.push_back(&font->header);
    return font;
  }
  // A composed font of two Helvetica members over an Identity encoding; the second member's
  // entry asks for a run per character.
  PDEFont Composed(CosDoc doc) {
    PDEFont font = FontOf(doc, "ComposedFont", "Comp");
    if (!font) return nullptr;
    Facts facts;
    facts.technology = 4;
    facts.components = {NewFake("PartA", Facts{}), NewFake("PartB", Facts{})};
    facts.cfma = {9, 9, 9, 9, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    PDESysFont sys = Sys(NewFake("Composite", facts), 4);
    // Held as attaching holds it; attaching would also make engine instances the test engine
    // does not serve.
    if (font->sysFont) PDERelease(font->sysFont);
    font->sysFont = sys;
    PDESysEncoding identity = PDESysEncodingNewFromCMapName(A("Identity-H"));
    if (font->encoding) PDERelease(font->encoding);
    font->encoding = identity;
    ASFree(font->members);
    font->members = static_cast<PDEFont*>(ASMallocOrRaise(2 * sizeof(PDEFont)));
    font->memberCount = 2;
    for (int i = 0; i < 2; ++i) {
      font->members[i] = FontOf(doc, "Type1", "Helvetica");
      PDEAddRef(font->members[i]);
    }
    return font;
  }
  std::vector<PDEObject> objects_;
};

TEST_F(PDETextMembersTest, RunsBreakWhereTheMemberChanges) {
  PDDoc doc = NewDoc();
  PDEFont font = Composed(CosOf(doc));
  ASSERT_NE(font, nullptr);
  ASSERT_EQ(font->memberCount, 2);
  PDEText text = PDETextCreate();
  objects_.push_back(text);
  // Member 0 "AB", member 1 "CD" (a run each), member 0 "E"; member 7 counts as member 0.
  const std::string codes("\0\0\0A\0\0\0B\0\1\0C\0\1\0D\0\7\0E", 20);
  const PDEDoubleMatrix t = {1, 0, 0, 1, 100, 0};
  ASSERT_EQ(RaisedBy([&] {
              PDETextAdd(text, kPDETextChar, 0, reinterpret_cast<const ASUns8*>(codes.data()), 20,
                         font, nullptr, 0, nullptr, 0, &t, nullptr);
            }),
            0u);
  ASSERT_EQ(PDETextGetNumRuns(text), 4);
  // Member advances as the font measures them (code 0 has a width of its own).
  const auto w = [&](const char* two) {
    return PDEFontGetStringWidth(font->members[0], reinterpret_cast<const ASUns8*>(two), 2) /
           1000.0;
  };
  const double ab = 2 * w("\0A") + (w("\0B") - w("\0A")), c = w("\0C"), d = w("\0D");
  const struct {
    std::string bytes;
    PDEFont font;
    double x;
  } expected[] = {
      {std::string("\0A\0B", 4), font->members[0], 100},
      // The member's matrix moves it by 1; its own advance is not mapped by it.
      {std::string("\0C", 2), font->members[1], 100 + ab + 1},
      {std::string("\0D", 2), font->members[1], 100 + ab + c + 1},
      {std::string("\0E", 2), font->members[0], 100 + ab + c + d},
  };
  for (ASInt32 i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    PDETextItem run = PDETextGetRun(text, i);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(run->bytes), run->length),
              expected[i].bytes);
    EXPECT_EQ(run->font, expected[i].font);
    EXPECT_NEAR(run->matrix.e, expected[i].x, 1e-9);
  }

  // An Identity length that is not a multiple of four changes nothing.
  EXPECT_EQ(RaisedBy([&] {
              PDETextAdd(text, kPDETextRun, 1, reinterpret_cast<const ASUns8*>(codes.data()), 6,
                         font, nullptr, 0, nullptr, 0, &t, nullptr);
            }),
            0x40000003u);
  EXPECT_EQ(PDETextGetNumRuns(text), 4);
  EXPECT_EQ(PDETextGetNumChars(text), 10);
}

}  // namespace
}  // namespace sysfont_test

namespace sysfont_test {
namespace {

// A font that stores glyphs as two-byte codes: each character the caller gives is taken to its
// glyph by the font's engine instance; an engine error is noted and no run is left behind.
TEST_F(PDETextMembersTest, TwoByteGlyphFontsStoreTheEngineGlyphs) {
  PDDoc doc = NewDoc();
  PDEFont font = FontOf(CosOf(doc), "Type1", "Helvetica");
  ASSERT_NE(font, nullptr);
  font->flags |= kPDEFontTwoByteCodes;
  font->instance = kernova_double::New(kernova_double::Kind::Other, "instance");
  kernova_double::Answer(
      "KVFontInstanceInterface/GetGlyphID",
      +[](KVObject, uint32_t code, int32_t* glyph) -> TesselErr {
        if (code == '!') {
          auto make = reinterpret_cast<TesselNewErrorProc>(
              TesselGetProcAddress("TesselErrorInterface", "NewError", "TesselNewErrorProc"));
          return make("no glyph", "KV", 2, 0, 0);
        }
        *glyph = static_cast<int32_t>(code) + 0x100;
        return nullptr;
      });
  PDETextItemParams p;
  p.bytes = reinterpret_cast<const ASUns8*>("AB");
  p.length = 2;
  p.font = font;
  PDETextItem run = nullptr;
  ASSERT_EQ(RaisedBy([&] { run = PDETextItemNew(p); }), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(run->bytes), run->length),
            std::string("\x01\x41\x01\x42", 4));
  PDERelease(run);
  const ASInt32 live = PDEObjectGetRefCount(&font->header);
  p.bytes = reinterpret_cast<const ASUns8*>("A!");
  EXPECT_EQ(RaisedBy([&] { PDETextItemNew(p); }), 0x40000001u);
  EXPECT_TRUE(CoreHasPendingTesselError());
  EXPECT_EQ(PDEObjectGetRefCount(&font->header), live) << "the half-made run is gone";
}

}  // namespace
}  // namespace sysfont_test
