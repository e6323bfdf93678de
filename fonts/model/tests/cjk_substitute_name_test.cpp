// The substitute CJK font name of a collection for the coarse classifications of the PostScript
// job: the closest installed face of the collection's table, else the collection's default font.
#include "fonts/model/engine/host_cjk.h"
#include "fonts/model/pd_font_cjk_substitute.h"
#include "fonts/model/tests/engine_binding_env.h"
#include "support/core/as_atoms.h"

namespace {

using engine_env::EngineDocTest;

const HostCJKSourceEntry kRows[] = {
    {"TestMin-W3", "Test Mincho", {1, 5, 2, 2, 3}, 0x00},
    {"TestGo-W5", "Test Gothic", {8, 1, 2, 11, 5}, 0x00},
    {"TestMaru-W4", nullptr, {8, 9, 2, 15, 4}, 0x00},
};

class CJKSubstituteNameTest : public EngineDocTest {
 protected:
  void SetUp() override {
    EngineDocTest::SetUp();
    HostCJKSetTableForTest(932, kRows, static_cast<ASInt32>(std::size(kRows)));
  }
  void TearDown() override {
    HostCJKSetTableForTest(932, nullptr, 0);
    EngineDocTest::TearDown();
  }
  static std::string Name(const char* collection, ASInt32 classification) {
    const char* name = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                name = PDFontCJKSubstituteName(ASAtomFromString(collection), classification);
              }),
              0u);
    return name ? name : "(none)";
  }
};

TEST_F(CJKSubstituteNameTest, EachClassificationTakesItsClosestFace) {
  Install({{"TestMin-W3", "Test Min", "Regular", 0x1},
           {"TestGo-W5", "Test Go", "Regular", 0x1},
           {"TestMaru-W4", "Test Maru", "Regular", 0x1}});
  StartFontSet();
  Register({"TestMin-W3", "TestGo-W5", "TestMaru-W4"});
  EXPECT_EQ(Name("Adobe-Japan1", kPDFontCJKSerif), "TestMin-W3");
  EXPECT_EQ(Name("Adobe-Japan1", kPDFontCJKSans), "TestGo-W5");
  EXPECT_EQ(Name("Adobe-Japan1", kPDFontCJKRoundedSans), "TestMaru-W4");
  // Values outside the three read as serif; collections without a table have no substitute.
  EXPECT_EQ(Name("Adobe-Japan1", 7), "TestMin-W3");
  EXPECT_EQ(Name("Adobe-Identity", kPDFontCJKSans), "(none)");
}

TEST_F(CJKSubstituteNameTest, WithoutAnInstalledFaceTheDefaultFontIsTried) {
  Install({{"Other-W3", "Other", "Regular", 0x1}});
  StartFontSet();
  EXPECT_EQ(Name("Adobe-Japan1", kPDFontCJKSans), "(none)");
  TesselErrorRelease(TesselTakePendingError());
  // A face under a default candidate's name joins the set: it becomes the substitute.
  CKVFontDict other = Find("Other-W3");
  ASSERT_TRUE(other.IsSet());
  CKVFontDict gothic;
  ASSERT_EQ(RaisedBy([&] { gothic = KVFontMakeNamedCopy(other, "IPAGothic"); }), 0u);
  ASSERT_TRUE(gothic.IsSet());
  Set().AddFont(gothic, 0);
  EXPECT_EQ(Name("Adobe-Japan1", kPDFontCJKSans), "IPAGothic");
  Set().RemoveFont(gothic);
}

}  // namespace
