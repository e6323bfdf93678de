// Font attribute records over editing-layer fonts of the test's own: a font is an attribute
// record, an optional font dictionary and system fonts by kind; a system font an attribute record
// and an engine font.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "fonts/model/pd_font_attributes.h"
#include "fonts/model/pd_font.h"
#include "fonts/model/tests/engine_binding_env.h"

struct _t_PDESysFont {
  PDEFontAttrsRec record{};
  KVObject engine = nullptr;
};
struct _t_PDEFont {
  PDEFontAttrsRec record{};
  CosObj dict{};
  std::map<ASInt32, PDESysFont> system;
};

namespace {

// The editing layer's font slots over the test's fonts, for the whole program.
const PDFontEditingProcs kTestFonts = {
    [](PDEFont font, PDEFontAttrsRec* out, ASUns32 size) {
      std::memcpy(out, &font->record, std::min<size_t>(size, sizeof font->record));
    },
    [](PDESysFont font, PDEFontAttrsRec* out, ASUns32 size) {
      std::memcpy(out, &font->record, std::min<size_t>(size, sizeof font->record));
    },
    [](PDEFont font) { return font->dict; },
    [](PDEFont font, ASInt32 kind) -> PDESysFont {
      auto it = font->system.find(kind);
      return it == font->system.end() ? nullptr : it->second;
    },
    [](PDESysFont font) { return font->engine; },
};

class TestFontsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { PDFontSetEditingProcs(&kTestFonts); }
};
::testing::Environment* const gTestFonts =
    ::testing::AddGlobalTestEnvironment(new TestFontsEnvironment);

}  // namespace

namespace {

using engine_env::EngineDocTest;
using engine_env::Face;

std::string Text(ASAtom atom) {
  const char* text = ASAtomGetString(atom);
  return atom == ASAtomNull ? "<none>" : (text ? text : "");
}

PDEFontAttrsRec Record(const char* name, ASUns32 flags = 0, const char* subtype = "Type1") {
  PDEFontAttrsRec record{};
  record.name = ASAtomFromString(name);
  record.type = ASAtomFromString(subtype);
  record.flags = flags;
  record.cidFontType = ASAtomNull;
  record.psName = ASAtomNull;
  return record;
}

PDFontAttributes Attributes(_t_PDEFont& font, ASBool useSystemFont = 1) {
  PDFontAttributes out{};
  out.size = sizeof out;
  PDEFontGetAttributes(&font, &out, useSystemFont);
  return out;
}

class FontAttributesTest : public FontDocTest {};

TEST_F(FontAttributesTest, NamesGiveFamilyWeightStretchAndStyle) {
  struct Case {
    const char* name;
    ASInt32 weight;
    ASInt16 italic;
    const char* family;
    const char* base;
    const char* stretch;
  } cases[] = {
      {"ABCDEF+Times-BoldItalic", 700, 1, "Times", "Times", "Normal"},
      {"HelveticaNeue-CondensedBlack", 900, 0, "Helvetica Neue", "Helvetica Neue", "Condensed"},
      {"Garamond 3", 400, 0, "Garamond 3", "Garamond", "Normal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _t_PDEFont font{Record(c.name), CosNewNull(), {}};
    const PDFontAttributes a = Attributes(font);
    EXPECT_EQ(a.size, sizeof a);
    EXPECT_EQ(a.weight, c.weight);
    EXPECT_EQ(a.italic, c.italic);
    EXPECT_EQ(Text(a.familyName), c.family);
    EXPECT_EQ(Text(a.baseFamilyName), c.base);
    EXPECT_EQ(Text(a.stretch), c.stretch);
    EXPECT_EQ(Text(a.familyClass), "sans-serif");
    EXPECT_EQ(a.pitch, 2);
    EXPECT_EQ(Text(a.subtype), "Type1");
  }
}

TEST_F(FontAttributesTest, DescriptorFlagsAndNameFlagsChooseTheFamilyClass) {
  struct Case {
    const char* name;
    ASUns32 flags;
    const char* familyClass;
    ASInt32 pitch;
    ASInt16 italic, smallCaps;
  } cases[] = {
      {"Plain", 0x8, "cursive", 2, 0, 0},
      {"Plain", 0x8 | 0x1, "monospace", 1, 0, 0},
      {"Plain", 0x2, "serif", 2, 0, 0},
      {"Plain", 0x40 | 0x20000, "sans-serif", 2, 1, 1},
      {"ZapfDingbats", 0x2, "Symbol", 2, 0, 0},
      {"FooMono", 0, "monospace", 1, 0, 0},
      {"FooOblique", 0, "sans-serif", 2, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.flags));
    _t_PDEFont font{Record(c.name, c.flags), CosNewNull(), {}};
    const PDFontAttributes a = Attributes(font);
    EXPECT_EQ(Text(a.familyClass), c.familyClass);
    EXPECT_EQ(a.pitch, c.pitch);
    EXPECT_EQ(a.italic, c.italic);
    EXPECT_EQ(a.smallCaps, c.smallCaps);
  }
}

TEST_F(FontAttributesTest, ScriptFallsBackToTheStandardAndCJKNames) {
  struct Case {
    const char* name;
    ASInt32 script;
  } cases[] = {
      {"Times-Roman", 0},
      // Every Latin text font of the standard set has a script, the last Courier too.
      {"Courier-BoldOblique", 0},
      {"Symbol", -1},
      {"HeiseiMin-W3-UniJIS-UCS2-H", 1},
      {"MSung-Light-UniCNS-UCS2-H", 2},
      {"STSong-Light-UniGB-UCS2-H", 25},
      {"HYGoThic-Medium-UniKS-UCS2-H", 3},
      {"Unknown", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _t_PDEFont font{Record(c.name), CosNewNull(), {}};
    EXPECT_EQ(Attributes(font).script, c.script);
  }
  // The second name stands in when the first is missing.
  _t_PDEFont second{Record("x"), CosNewNull(), {}};
  second.record.name = ASAtomNull;
  second.record.psName = ASAtomFromString("Times-Bold");
  EXPECT_EQ(Attributes(second).weight, 700);
  EXPECT_EQ(Attributes(second).script, 0);
}

TEST_F(FontAttributesTest, DescriptorEntriesOverrideTheName) {
  struct Case {
    const char* entries;
    ASInt32 weight;
    const char* stretch;
    const char* family;
  } cases[] = {
      {"/FontWeight 650", 600, "Condensed", "Helvetica Neue"},
      {"/FontWeight 950", 900, "Condensed", "Helvetica Neue"},
      {"/FontWeight -5", 900, "Condensed", "Helvetica Neue"},
      {"/FontWeight 50", 100, "Condensed", "Helvetica Neue"},
      {"/FontWeight 420.7", 400, "Condensed", "Helvetica Neue"},
      {"/FontStretch /Normal", 900, "Normal", "Helvetica Neue"},
      {"/FontStretch /Wide", 900, "<none>", "Helvetica Neue"},
      {"/FontStretch 5", 900, "Condensed", "Helvetica Neue"},
      {"/FontFamily (Sample Face)", 900, "Condensed", "Sample Face"},
      {"/FontFamily /Named", 900, "Condensed", "Named"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    PDDoc doc = Open({"<< /Type /Font /Subtype /Type1 /BaseFont /HelveticaNeue-CondensedBlack "
                      "/FontDescriptor 11 0 R >>",
                      std::string("<< /Type /FontDescriptor /FontName /HelveticaNeue-CondensedBl"
                                  "ack /Flags 32 ") +
                          c.entries + " >>"});
    ASSERT_NE(doc, nullptr);
    _t_PDEFont font{Record("HelveticaNeue-CondensedBlack"), Obj(doc, 10), {}};
    PDFontAttributes a{};
    ASSERT_EQ(RaisedBy([&] { a = Attributes(font); }), 0u);
    EXPECT_EQ(a.weight, c.weight);
    EXPECT_EQ(Text(a.stretch), c.stretch);
    EXPECT_EQ(Text(a.familyName), c.family);
    if (std::strstr(c.entries, "FontFamily")) {
      EXPECT_EQ(Text(a.baseFamilyName), c.family);
    }
  }
}

TEST_F(FontAttributesTest, CopiesOnlyTheCallersSize) {
  _t_PDEFont font{Record("Times-Bold"), CosNewNull(), {}};
  PDFontAttributes full = Attributes(font);
  unsigned char buffer[sizeof(PDFontAttributes)];
  std::memset(buffer, 0xAB, sizeof buffer);
  const ASUns32 size = 20;
  std::memcpy(buffer, &size, sizeof size);
  PDEFontGetAttributes(&font, reinterpret_cast<PDFontAttributes*>(buffer), 1);
  EXPECT_EQ(std::memcmp(buffer + 4, reinterpret_cast<unsigned char*>(&full) + 4, 16), 0);
  ASUns32 kept = 0;
  std::memcpy(&kept, buffer, sizeof kept);
  EXPECT_EQ(kept, 20u);
  for (size_t i = 20; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xAB) << i;
}

TEST(FontAttributesTable, CoreToolSelectorsReachTheOperations) {
  EXPECT_EQ(PDFontCoreToolEntry(209), ASFuncTableProcOf(&PDEFontGetAttributesNoSysFont));
  EXPECT_EQ(PDFontCoreToolEntry(228), ASFuncTableProcOf(&PDEFontGetAttributes));
  EXPECT_EQ(PDFontCoreToolEntry(229), ASFuncTableProcOf(&PDESysFontGetAttributes));
  EXPECT_EQ(PDFontCoreToolEntry(254), ASFuncTableProcOf(&PDESysFontGetFamilyNameAtom));
  EXPECT_EQ(PDFontCoreToolEntry(301), ASFuncTableProcOf(&PDESysFontGetNameText));
  EXPECT_EQ(PDFontCoreToolEntry(309), ASFuncTableProcOf(&PDESysFontGetStyleCode));
}

TEST(FontStripSubsetTag, TagsOfSixCapitalsAndAPlusOrMinus) {
  struct Case {
    const char* name;
    bool stripped;
    const char* rest;
  } cases[] = {
      {"ABCDEF+Foo", true, "Foo"}, {"ABCDEF-Foo", true, "Foo"}, {"ABCDE+Foo", false, ""},
      {"ABCDEF", false, ""},       {"ABCDEF+", true, ""},       {"abcdef+Foo", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char out[16] = {};
    EXPECT_EQ(PDFontStripSubsetTag(c.name, sizeof out, out) != 0, c.stripped);
    EXPECT_STREQ(out, c.rest);
  }
  // The rest is cut so the output stays terminated.
  char small[4];
  std::memset(small, 'x', sizeof small);
  EXPECT_TRUE(PDFontStripSubsetTag("ABCDEF+LongName", sizeof small, small));
  EXPECT_STREQ(small, "Lon");
}

class SysFontAttributesTest : public EngineDocTest {};

TEST_F(SysFontAttributesTest, EngineStyleWeightAndNames) {
  // Style bits of the engine: 1 italic, 2 bold (from the faces' fsSelection and macStyle).
  const char* kStyle =
      "f['OS/2'].fsSelection = (f['OS/2'].fsSelection & ~0x61) | %d; f['head'].macStyle = %d";
  auto Edit = [&](int selection, int mac) {
    char text[160];
    std::snprintf(text, sizeof text, kStyle, selection, mac);
    return std::string(text);
  };
  Install({Face("AttrRegular", "Attr Face", "Regular", 0, 400, 0, Edit(0x40, 0)),
           Face("AttrItalic", "Attr Face", "Italic", 0, 400, 0, Edit(0x01, 2)),
           Face("AttrBold", "Attr Face", "Bold", 0, 700, 0, Edit(0x20, 1)),
           Face("AttrBoldItalic", "Attr Face", "Bold Italic", 0, 700, 0, Edit(0x21, 3))});
  StartFontSet();
  struct Case {
    const char* name;
    ASInt32 code;
  } cases[] = {{"AttrItalic", 2}, {"AttrBold", 1}, {"AttrBoldItalic", 3}, {"AttrRegular", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CKVFontDict engine = Find(c.name);
    ASSERT_TRUE(engine.IsSet());
    _t_PDESysFont system{Record(c.name, 0, "TrueType"), engine.Get()};
    EXPECT_EQ(PDESysFontGetStyleCode(&system), c.code);
    EXPECT_EQ(Text(PDESysFontGetFamilyNameAtom(&system)), "Attr Face");
  }
  // A system font's record takes the engine's weight and family; its script stays unknown.
  CKVFontDict bold = Find("AttrBold");
  _t_PDESysFont system{Record("AttrBold", 0, "TrueType"), bold.Get()};
  PDFontAttributes a{};
  a.size = sizeof a;
  PDESysFontGetAttributes(&system, &a);
  EXPECT_EQ(a.weight, 700);
  EXPECT_EQ(Text(a.familyName), "Attr Face");
  EXPECT_EQ(Text(a.baseFamilyName), "Attr Bold");
  ASText text = ASTextNew();
  PDESysFontGetNameText(&system, text);
  EXPECT_STREQ(ASTextGetEncoded(text, 0), "Attr Face");
  ASTextDestroy(text);

  // Without an engine font: no style, and the family from the name.
  _t_PDESysFont bare{Record("MinionPro-Bold"), nullptr};
  EXPECT_EQ(PDESysFontGetStyleCode(&bare), 0);
  EXPECT_EQ(Text(PDESysFontGetFamilyNameAtom(&bare)), "Minion Pro");
  // The editing font's first system font by kind adds the engine's attributes.
  _t_PDEFont font{Record("AttrRegular"), CosNewNull(), {{3, &system}}};
  PDFontAttributes withEngine = Attributes(font);
  EXPECT_EQ(withEngine.weight, 700);
  EXPECT_EQ(Attributes(font, 0).weight, 400);
}

}  // namespace
