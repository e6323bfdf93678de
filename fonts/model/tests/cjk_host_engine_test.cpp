// CJK host font records and multiple-master instance names over the engine stand-in, with
// DejaVuSans and a variable TrueType font made by python3-fonttools as host fonts.
#include <cstring>
#include <string>
#include <vector>

#include "fonts/model/cmap/tests/poppler_cmap_dirs.h"
#include "fonts/model/engine/cjk_host_font.h"
#include "fonts/model/engine/engine_queries.h"
#include "fonts/model/engine/mm_instance_names.h"
#include "fonts/model/tests/engine_binding_env.h"
#include "testing/test_support.h"

namespace {

using engine_env::EngineDocTest;

class CJKHostEngineTest : public EngineDocTest {
 protected:
  void SetUp() override {
    EngineDocTest::SetUp();
    // A skip in the base SetUp only leaves that function, so it has to be checked for here as
    // well.
    if (IsSkipped()) return;
    ASSERT_TRUE(poppler_cmaps::Installed()) << "poppler-data is installed by scripts/deps.sh";
    poppler_cmaps::Install();
    // Set only once the CMaps are installed, so TearDown doesn't remove them after a skip or a
    // failed assertion.
    cmaps_ = true;
  }
  void TearDown() override {
    // The thread's CMap encodings end first, while the CMaps and the engine environment are still
    // in place.
    if (started_) RaisedBy([] { CJKCMapEncodingsEnd(); });
    if (cmaps_) poppler_cmaps::Remove();
    EngineDocTest::TearDown();
  }
  static CJKHostFontRequest Request(ASInt32 script, ASInt32 kind, const char* fontName) {
    CJKHostFontRequest r{};
    r.script = script;
    r.kind = kind;
    // Only the pointer is kept, so the string must outlive the request; the default name is copied
    // into the request's own array.
    r.fontName = fontName;
    std::snprintf(r.defaultName, sizeof r.defaultName, "DejaVuSans");
    return r;
  }
  bool cmaps_ = false;
};

TEST_F(CJKHostEngineTest, AJapaneseCIDRequestForAnUnknownFontUsesTheDefaultFontUnresolved) {
  InstallFile(engine_env::kDejaVu);
  StartFontSet();
  CJKHostFontRequest request = Request(1, kCJKHostRequestCID, "NoSuchFont-W3");
  request.supplement = 3;
  request.glyphCount = 8720;
  CJKHostFontRec* record = nullptr;
  ASSERT_EQ(RaisedBy([&] { record = CJKHostFontNew(&request); }), 0u);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->count, 12);
  for (int i = 0; i < 12; ++i) EXPECT_STREQ(record->names[i], "DejaVuSans") << i;
  EXPECT_STREQ(record->cmapName, "Adobe-Japan1-H-CID");
  // A CID request records names only: no font objects, CMap or matrices are made for it.
  EXPECT_EQ(record->fonts, nullptr);
  EXPECT_EQ(record->cmap, nullptr);
  EXPECT_EQ(record->matrices, nullptr);
  EXPECT_EQ(record->supplement, 3);
  EXPECT_EQ(record->glyphCount, 8720);
  ASSERT_NE(record->encodings, nullptr);
  ASSERT_EQ(record->encodings->count, 13);
  // Of the 13 encoding entries only the one at index 1 is filled, which belongs to the second
  // component.
  for (int i = 0; i < 13; ++i)
    EXPECT_EQ(KVObjectArrayItems(record->encodings)[i] != nullptr, i == 1) << i;
  CJKHostFontFree(record);
}

TEST_F(CJKHostEngineTest, AKoreanHostRequestResolvesFiveDefaultFonts) {
  InstallFile(engine_env::kDejaVu);
  StartFontSet();
  CJKHostFontRequest request = Request(3, 1, "NoSuchFont");
  // 16.16 fixed point: 0x4000 is 16384 / 65536 = 0.25, which comes back below as element 5 of the
  // matrix, the vertical offset.
  request.baselineShift = 0x4000;
  CJKHostFontRec* record = nullptr;
  ASSERT_EQ(RaisedBy([&] { record = CJKHostFontNew(&request); }), 0u);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->count, 5);
  ASSERT_NE(record->fonts, nullptr);
  for (int i = 0; i < 5; ++i) {
    EXPECT_STREQ(record->names[i], "DejaVuSans") << i;
    // Unlike the CID request, a host request resolves each name to a font object.
    ASSERT_NE(record->fonts[i], nullptr) << i;
    EXPECT_EQ(NameOf(CKVFontDict(record->fonts[i], false)), "DejaVuSans") << i;
  }
  EXPECT_STREQ(record->cmapName, "Adobe-Korea1-H-Host");
  EXPECT_NE(record->cmap, nullptr);
  EXPECT_EQ(record->matrices[1][5], 0.25f);
  // The fifth component is not shifted and so has no matrix.
  EXPECT_EQ(record->matrices[4], nullptr);
  CJKHostFontFree(record);
}

// A variable TrueType font with the axes wght and wdth named TestVar.
const char kVariableFontScript[] = R"(
import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder(['.notdef', 'A'])
fb.setupCharacterMap({65: 'A'})
pen = TTGlyphPen(None)
pen.moveTo((0, 0)); pen.lineTo((500, 0)); pen.lineTo((250, 700)); pen.closePath()
fb.setupGlyf({'.notdef': TTGlyphPen(None).glyph(), 'A': pen.glyph()})
fb.setupHorizontalMetrics({'.notdef': (500, 0), 'A': (500, 0)})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({'familyName': 'TestVar', 'styleName': 'Regular', 'psName': 'TestVar'})
fb.setupOS2()
fb.setupPost()
fb.setupFvar([('wght', 100, 400, 900, 'Weight'), ('wdth', 50, 100, 200, 'Width')], [])
fb.setupGvar({})
fb.save(sys.argv[1])
)";

TEST_F(CJKHostEngineTest, AnInstanceNameOfAVariableFontGivesItsCoordinates) {
  // The font file is written before the font set starts, the same order as InstallFile in the
  // other tests.
  const std::string file = (folder_ / "testvar.ttf").string();
  ASSERT_EQ(lark_testing::RunProcess({"/usr/bin/python3", "-c", kVariableFontScript, file}, "",
                                     nullptr),
            0);
  StartFontSet();
  {
    CKVFontDict base = Find("TestVar");
    ASSERT_TRUE(base.IsSet());
    // The two numbers in the instance name below have to match this axis count.
    ASSERT_EQ(font_engine::NumDesignAxes(base), 2);
  }
  Tessel_NT_MT::CKVFontDict font;
  float vector[4] = {};
  // On entry count is the room in vector, here 4; on return it is the number of coordinates, here
  // 2.
  ASInt32 count = 4;
  ASSERT_EQ(RaisedBy([&] {
              KVFindFontByInstanceName(&font, vector, &count, Set(), "TestVar_367_400_", kKVAnyKind);
            }),
            0u);
  ASSERT_TRUE(font.IsSet());
  EXPECT_EQ(NameOf(font), "TestVar");
  ASSERT_EQ(count, 2);
  EXPECT_EQ(vector[0], 367.0f);
  // The wdth axis ends at 200, yet 400 is expected: the coordinates come back as written in the
  // name, not clamped to the axis range.
  EXPECT_EQ(vector[1], 400.0f);
}

}  // namespace
