// The font check of the print client: embedded and host fonts, fonts the font engine replaces,
// and the missing-font error with its message.
#include <string>

#include "frame/convert/tests/convert_env.h"

namespace {

fake::Font NamedFont(const char* name, const char* subtype = "Type1") {
  fake::Font font;
  font.name = name;
  font.subtype = subtype;
  return font;
}

class FontCheckTest : public ConvertTest {
 protected:
  void SetUp() override {
    ConvertTest::SetUp();
    doc_.pages.resize(1);
    PDPrintParamsInit(&params_);
  }
  // Sets up the host block and runs the client's check of font.
  ASBool Check(fake::Font& font, bool missingAreErrors) {
    host_ = SorvexPrintHostBlock{};
    host_.missingFontsAreErrors = missingAreErrors;
    ConvertPrintClientInit(&client_, reinterpret_cast<PDDoc>(&doc_), &params_, &host_, nullptr);
    fake::Convert().fonts[&font].doc = &doc_;
    return client_.fontCheck(fake::AsFont(&font), &client_);
  }

  fake::Doc doc_;
  PDPrintParams params_;
  SorvexPrintHostBlock host_{};
  PDPrintClient client_{};
};

TEST_F(FontCheckTest, EmbeddedAndHostFonts) {
  fake::Font embedded = NamedFont("Subset+Body");
  embedded.embedded = true;
  EXPECT_EQ(Check(embedded, true), 1);
  EXPECT_EQ(Fonts().hasFontCalls, 0);

  // The host has the standard font: the job need not supply it, and nothing is missing.
  fake::Font helvetica = NamedFont("Helvetica");
  fake::Convert().fonts[&helvetica].engineName = "Arial";
  Fonts().hasFontAnswer = 1;
  ASBool result = 9;
  EXPECT_EQ(ASCatchToCode([&] { result = Check(helvetica, true); }), 0u);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Fonts().lastAsked, "Helvetica");

  // Names are asked without a leading "@" and without spaces.
  fake::Font vertical = NamedFont("@MS Mincho Bold");
  Fonts().hasFontAnswer = 0;
  EXPECT_EQ(Check(vertical, false), 1);
  EXPECT_EQ(Fonts().lastAsked, "MSMinchoBold");
}

// A font the font engine is building must be supplied; the host saying it has it is not enough
// when missing fonts are errors.
TEST_F(FontCheckTest, FontBeingBuiltByTheEngineCountsAsNeeded) {
  fake::Font font = NamedFont("Garamond");
  fake::Convert().fonts[&font].engineFlag = true;
  Fonts().hasFontAnswer = 1;
  EXPECT_EQ(Check(font, false), 0);
  EXPECT_EQ(ASCatchToCode([&] { Check(font, true); }), 0x20030032u);
}

class FontCheckWithoutHostFontsTest : public FontCheckTest {
 protected:
  FontCheckWithoutHostFontsTest() { withHasFont_ = false; }
};

TEST_F(FontCheckWithoutHostFontsTest, ReplacedFontIsMissingWhenTheHostAsks) {
  fake::Font font = NamedFont("Frutiger Bold");
  fake::Convert().fonts[&font].engineName = "Arial-BoldMT";
  EXPECT_EQ(Check(font, false), 1);
  EXPECT_TRUE(fake::Convert().fontWarnings.empty());

  EXPECT_EQ(ASCatchToCode([&] { Check(font, true); }), 0x20030032u);
  char text[128];
  EXPECT_STREQ(FrameGetErrorString(0x40030032, text, sizeof text),
               "Unable to find the font 'Frutiger Bold'.");
  ASSERT_EQ(fake::Convert().fontWarnings.size(), 1u);
  EXPECT_EQ(fake::Convert().fontWarnings[0].first, 0x40030032u);
  EXPECT_EQ(fake::Convert().fontWarnings[0].second, "Frutiger Bold");
}

TEST_F(FontCheckWithoutHostFontsTest, FontsThatAreNotReallyReplaced) {
  struct Case {
    const char* name;
    const char* engine;
    ASBool result;
  } cases[] = {
      {"ZapfDingbats", "Dingbats", 1},     // replaced, but never an error
      {"Palatino", "", 0},                 // the engine has nothing for it
      {"Palatino", "Palatino", 0},         // the engine has the font itself
      {"Palatino", "QWERTY+Palatino", 0},  // a subset of the same font
      {"Palatino", "QWERTy+Palatino", 1},  // not a subset prefix
  };
  for (const Case& c : cases) {
    fake::Font font = NamedFont(c.name);
    fake::Convert().fonts[&font].engineName = c.engine;
    ASBool result = 9;
    EXPECT_EQ(ASCatchToCode([&] { result = Check(font, true); }),
              c.result && std::string(c.name) != "ZapfDingbats" ? 0x20030032u : 0u)
        << c.engine;
    if (std::string(c.name) == "ZapfDingbats" || !c.result) {
      EXPECT_EQ(result, c.result) << c.engine;
    }
  }
}

// A Type 0 font whose descendant the host has as a CID font.
TEST_F(FontCheckWithoutHostFontsTest, Type0FontsUseTheirDescendant) {
  fake::Font descendant = NamedFont("CIDStand-In", "CIDFontType0");
  descendant.supplement = 4;
  fake::Font font = NamedFont("CIDStand-In-UniJIS-UCS2-H", "Type0");
  fake::Convert().fonts[&font].descendant = &descendant;
  fake::Convert().fonts[&font].engineName = "CIDStand-In";
  // No engine font: not available to the job, and not missing since the engine uses the name.
  EXPECT_EQ(Check(font, true), 0);
}

class Type0FontCheckTest : public FontCheckTest {
 protected:
  Type0FontCheckTest() {
    withHasFont_ = false;
    withHasCIDFont_ = true;
  }
  void SetUp() override {
    FontCheckTest::SetUp();
    descendant_ = NamedFont("@Mincho Pro", "CIDFontType0");
    descendant_.ordering = "Lark-Japan1";
    descendant_.supplement = 4;
    font_ = NamedFont("MinchoPro-UniJIS-UCS2-H", "Type0");
    fake::FontExtra& extra = fake::Convert().fonts[&font_];
    extra.descendant = &descendant_;
    extra.engineName = "MinchoPro";
    extra.engineFlag = true;
  }
  fake::Font descendant_, font_;
};

TEST_F(Type0FontCheckTest, HostCIDFontsAndEngineFonts) {
  // The host has the CID font: the job need not supply it, and nothing is missing.
  Fonts().hasCIDFontAnswer = 1;
  EXPECT_EQ(Check(font_, true), 0);
  EXPECT_EQ(Fonts().lastAsked, "MinchoPro");
  EXPECT_EQ(Fonts().lastSupplement, 4);
  // The host lacks it and the engine has no font for it.
  Fonts().hasCIDFontAnswer = 0;
  EXPECT_EQ(Check(font_, false), 0);
  // An engine font that may be embedded (bit 2, value 4) counts as available.
  fake::FontExtra& extra = fake::Convert().fonts[&font_];
  extra.engineFontType = 1;
  extra.permissions = 4 | 8;
  EXPECT_EQ(Check(font_, true), 1);
  // An EPS job also needs bit 4 (value 16).
  params_.eps = 1;
  EXPECT_EQ(Check(font_, false), 0);
  extra.permissions = 4 | 16;
  EXPECT_EQ(Check(font_, false), 1);
  params_.eps = 0;
  // One that may not be embedded (outlines and subsetting alone): the job cannot supply it, and
  // with the host asking that is an error.
  extra.permissions = 2 | 8;
  EXPECT_EQ(Check(font_, false), 0);
  EXPECT_EQ(ASCatchToCode([&] { Check(font_, true); }), 0x20030032u);
  char text[128];
  EXPECT_STREQ(FrameGetErrorString(0x40030032, text, sizeof text),
               "Unable to find the font 'MinchoPro-UniJIS-UCS2-H'.");
}

}  // namespace
