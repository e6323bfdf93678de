// Font attribute records over the editing layer's fonts, made from font dictionaries of test
// documents, and over its system fonts, made over the engine's host faces.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "editing/fonts/pde_font.h"
#include "editing/fonts/pde_sys_font.h"
#include "images/xmp_toolkit/xmp_toolkit.h"
#include "editing/pde_services.h"
#include "fonts/model/pd_font_attributes.h"
#include "fonts/model/pd_font.h"
#include "fonts/model/tests/engine_binding_env.h"

namespace {

using engine_env::EngineDocTest;
using engine_env::Face;

// A null atom gets a text of its own, so the tables below can tell a missing value from an empty
// one.
std::string Text(ASAtom atom) {
  const char* text = ASAtomGetString(atom);
  return atom == ASAtomNull ? "<none>" : (text ? text : "");
}

// A font dictionary's text: a descriptor with the flags, and the name with its blanks escaped.
std::string FontBody(const char* name, ASUns32 flags = 0, const char* subtype = "Type1",
                     const std::string& descriptorEntries = "") {
  std::string escaped;
  // A blank would end a PDF name, so it is written as its hex escape: "Garamond 3" becomes
  // Garamond#203. Other special characters are not escaped, so names passed in must not need it.
  for (const char* c = name; *c; ++c) escaped += *c == ' ' ? std::string("#20") : std::string(1, *c);
  return "<< /Type /Font /Subtype /" + std::string(subtype) + " /BaseFont /" + escaped +
         " /FontDescriptor << /Type /FontDescriptor /FontName /" + escaped + " /Flags " +
         std::to_string(flags) + " " + descriptorEntries + " >> >>";
}

PDFontAttributes Attributes(PDEFont font, ASBool useSystemFont = 1) {
  PDFontAttributes out{};
  // The size has to be set before the call, because the callee fills no more of the record than
  // the size allows; CopiesOnlyTheCallersSize tests that rule.
  out.size = sizeof out;
  EXPECT_EQ(RaisedBy([&] { PDEFontGetAttributes(font, &out, useSystemFont); }), 0u);
  return out;
}

// The editing layer runs while the test's documents are open; fonts go before the documents.
template <class Base>
class WithEditingFonts : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    // A skip or fatal failure inside the base SetUp only returns from that function, so it has to
    // be checked here before the editing layer is started.
    if (this->IsSkipped() || this->HasFatalFailure()) return;
    ASSERT_EQ(RaisedBy([] { PDEInit(); }), 0u);
    started_ = true;
  }
  void TearDown() override {
    // The order matters: the editing objects are released first, then their documents are closed,
    // and only then is the layer they depend on terminated. The base tear-down runs last.
    for (PDEObject object : objects_) PDERelease(object);
    objects_.clear();
    for (PDDoc doc : this->docs_) RaisedBy([&] { PDDocClose(doc); });
    this->docs_.clear();
    // PDETerm must balance a PDEInit that succeeded. After a skipped or failed SetUp started_ is
    // still false and the call is left out.
    if (started_) EXPECT_EQ(RaisedBy([] { PDETerm(); }), 0u);
    PDMetadataToolkitTerminate();
    Base::TearDown();
  }
  // The editable font of each body's object, in order.
  std::vector<PDEFont> Fonts(const std::vector<std::string>& bodies) {
    std::vector<PDEFont> fonts;
    PDDoc doc = this->Open(bodies);
    EXPECT_NE(doc, nullptr);
    if (!doc) return fonts;
    for (size_t i = 0; i < bodies.size(); ++i) {
      PDEFont font = nullptr;
      // The objects of the bodies are numbered from 10 in the order given, so body i is object 10
      // + i.
      const CosObj dict = this->Obj(doc, static_cast<int>(10 + i));
      EXPECT_EQ(RaisedBy([&] { font = PDEFontNewFromCosDict(dict, kPDEFontFromDict); }), 0u)
          << bodies[i];
      // Only fonts that were made are kept for release, but a null is still added to the result so
      // that its indexes match those of the bodies.
      if (font) objects_.push_back(&font->header);
      fonts.push_back(font);
    }
    return fonts;
  }
  PDEFont Font(const std::string& body) { return Fonts({body}).front(); }
  // A system font over the engine font (null: none), released at tear-down.
  PDESysFont SysFont(KVObject engine, const char* name, ASInt32 kind) {
    PDESysFont font = nullptr;
    EXPECT_EQ(RaisedBy([&] { font = PDESysFontNew(engine, ASAtomFromString(name), kind, 0); }),
              0u);
    if (font) objects_.push_back(&font->header);
    return font;
  }
  // Holds the header of each font made by Fonts and SysFont. TearDown releases each entry once, so
  // a test must not release these fonts itself.
  std::vector<PDEObject> objects_;
  bool started_ = false;
};

// The binder with the engine: the layer's scratch document needs the binder's XMP toolkit.
class FontAttributesTest : public WithEditingFonts<EngineDocTest> {};

TEST_F(FontAttributesTest, NamesGiveFamilyWeightStretchAndStyle) {
  // In the first row the tag ABCDEF+ is dropped, Times is the family, and BoldItalic gives weight
  // 700 and italic 1. In the second, the capitals split HelveticaNeue into two words and
  // CondensedBlack gives both stretch and weight. In the third, the family keeps its number while
  // the base family loses it.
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
    const PDFontAttributes a = Attributes(Font(FontBody(c.name)));
    EXPECT_EQ(a.size, sizeof a);
    EXPECT_EQ(a.weight, c.weight);
    EXPECT_EQ(a.italic, c.italic);
    EXPECT_EQ(Text(a.familyName), c.family);
    EXPECT_EQ(Text(a.baseFamilyName), c.base);
    EXPECT_EQ(Text(a.stretch), c.stretch);
    // The descriptors here have flags 0, so the class is sans-serif even for Times: the family
    // name alone does not make a font serif.
    EXPECT_EQ(Text(a.familyClass), "sans-serif");
    EXPECT_EQ(a.pitch, 2);
    EXPECT_EQ(Text(a.subtype), "Type1");
  }
}

TEST_F(FontAttributesTest, DescriptorFlagsAndNameFlagsChooseTheFamilyClass) {
  // Fixed pitch (0x1) wins over script (0x8), as the second row shows, and changes the pitch from
  // 2 to 1. The name ZapfDingbats wins over the serif flag 0x2. With flags 0, Mono and Oblique in
  // the name do the work of the fixed pitch and italic flags.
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
    const PDFontAttributes a = Attributes(Font(FontBody(c.name, c.flags)));
    EXPECT_EQ(Text(a.familyClass), c.familyClass);
    EXPECT_EQ(a.pitch, c.pitch);
    EXPECT_EQ(a.italic, c.italic);
    EXPECT_EQ(a.smallCaps, c.smallCaps);
  }
}

TEST_F(FontAttributesTest, ScriptFallsBackToTheStandardAndCJKNames) {
  // The CJK rows differ in the character collection named in their suffix, UniJIS, UniCNS, UniGB
  // or UniKS, and each has its own script number. A name that gives no script yields -1, and
  // Symbol does so too although it is a standard font.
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
    EXPECT_EQ(Attributes(Font(FontBody(c.name))).script, c.script);
  }
  // The second name stands in when the first is missing (records of system fonts).
  PDESysFont second = SysFont(nullptr, "Times-Bold", 0);
  ASSERT_NE(second, nullptr);
  // With the first name cleared in the record itself, the weight 700 can only come from the name
  // that is left, Times-Bold.
  second->baseName = ASAtomNull;
  PDFontAttributes a{};
  a.size = sizeof a;
  ASSERT_EQ(RaisedBy([&] { PDESysFontGetAttributes(second, &a); }), 0u);
  EXPECT_EQ(a.weight, 700);
}

TEST_F(FontAttributesTest, DescriptorEntriesOverrideTheName) {
  // The font's name alone would give 900, Condensed and Helvetica Neue. Weights go down to a full
  // hundred, so 650 gives 600 and 420.7 gives 400, while 50 is raised to 100 and the negative -5
  // is ignored. An unknown stretch name gives no stretch at all, but a stretch of the wrong type
  // leaves the one from the name. The family may be a string or a name.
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
    PDEFont font = Font(FontBody("HelveticaNeue-CondensedBlack", 32, "Type1", c.entries));
    ASSERT_NE(font, nullptr);
    const PDFontAttributes a = Attributes(font);
    EXPECT_EQ(a.weight, c.weight);
    EXPECT_EQ(Text(a.stretch), c.stretch);
    EXPECT_EQ(Text(a.familyName), c.family);
    // A FontFamily entry replaces the base family as well, not just the family.
    if (std::strstr(c.entries, "FontFamily")) {
      EXPECT_EQ(Text(a.baseFamilyName), c.family);
    }
  }
}

TEST_F(FontAttributesTest, CopiesOnlyTheCallersSize) {
  PDEFont font = Font("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>");
  PDFontAttributes full = Attributes(font);
  unsigned char buffer[sizeof(PDFontAttributes)];
  std::memset(buffer, 0xAB, sizeof buffer);
  const ASUns32 size = 20;
  std::memcpy(buffer, &size, sizeof size);
  PDEFontGetAttributes(font, reinterpret_cast<PDFontAttributes*>(buffer), 1);
  // The first four bytes are the size field, which stays the caller's 20 and so differs from the
  // full record. The 16 bytes after it make up the rest of the 20 and must match; from byte 20 on,
  // the fill 0xAB must be untouched.
  EXPECT_EQ(std::memcmp(buffer + 4, reinterpret_cast<unsigned char*>(&full) + 4, 16), 0);
  ASUns32 kept = 0;
  std::memcpy(&kept, buffer, sizeof kept);
  EXPECT_EQ(kept, 20u);
  for (size_t i = 20; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xAB) << i;
}

TEST(FontAttributesTable, CoreToolSelectorsReachTheOperations) {
  // Callers that go by selector depend on these numbers, so an operation moved to another slot of
  // the table must fail here.
  EXPECT_EQ(PDFontCoreToolEntry(209), ASFuncTableProcOf(&PDEFontGetAttributesNoSysFont));
  EXPECT_EQ(PDFontCoreToolEntry(228), ASFuncTableProcOf(&PDEFontGetAttributes));
  EXPECT_EQ(PDFontCoreToolEntry(229), ASFuncTableProcOf(&PDESysFontGetAttributes));
  EXPECT_EQ(PDFontCoreToolEntry(254), ASFuncTableProcOf(&PDESysFontGetFamilyNameAtom));
  EXPECT_EQ(PDFontCoreToolEntry(301), ASFuncTableProcOf(&PDESysFontGetNameText));
  EXPECT_EQ(PDFontCoreToolEntry(309), ASFuncTableProcOf(&PDESysFontGetStyleCode));
}

TEST(FontStripSubsetTag, TagsOfSixCapitalsAndAPlusOrMinus) {
  // A tag needs exactly six capitals followed by a plus or minus. Five letters, small letters or a
  // missing separator leave the name without a tag, while "ABCDEF+" counts as tagged with an empty
  // rest.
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
  // The size counts the terminator, so four bytes hold three letters of LongName. The fill of x
  // makes sure that the zero at the end is written by the call.
  EXPECT_TRUE(PDFontStripSubsetTag("ABCDEF+LongName", sizeof small, small));
  EXPECT_STREQ(small, "Lon");
}

class SysFontAttributesTest : public WithEditingFonts<EngineDocTest> {};

TEST_F(SysFontAttributesTest, EngineStyleWeightAndNames) {
  // Style bits of the engine: 1 italic, 2 bold (from the faces' fsSelection and macStyle).
  const char* kStyle =
      "f['OS/2'].fsSelection = (f['OS/2'].fsSelection & ~0x61) | %d; f['head'].macStyle = %d";
  // Fills both numbers into the Python edit of a face. The mask 0x61 clears the italic (0x01),
  // bold (0x20) and regular (0x40) bits of fsSelection before the new ones are set, so no style of
  // the source face is left over.
  auto Edit = [&](int selection, int mac) {
    char text[160];
    std::snprintf(text, sizeof text, kStyle, selection, mac);
    return std::string(text);
  };
  // The four faces share one family and differ in style, and they are installed before the font
  // set starts.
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
    // PDESysFontNew also accepts a null engine font, so a face that was not found has to stop the
    // test here, or the path without an engine would be tested instead.
    ASSERT_TRUE(engine.IsSet());
    PDESysFont system = SysFont(engine.Get(), c.name, kPDESysFontTrueType);
    ASSERT_NE(system, nullptr);
    // The style code has the engine's two bits the other way round: 1 is bold and 2 is italic, so
    // the italic face gives 2.
    EXPECT_EQ(PDESysFontGetStyleCode(system), c.code);
    EXPECT_EQ(Text(PDESysFontGetFamilyNameAtom(system)), "Attr Face");
  }
  // A system font's record takes the engine's weight and family; its script stays unknown.
  CKVFontDict bold = Find("AttrBold");
  PDESysFont system = SysFont(bold.Get(), "AttrBold", kPDESysFontTrueType);
  ASSERT_NE(system, nullptr);
  PDFontAttributes a{};
  a.size = sizeof a;
  PDESysFontGetAttributes(system, &a);
  EXPECT_EQ(a.weight, 700);
  EXPECT_EQ(Text(a.familyName), "Attr Face");
  // The base family comes from the font's name, AttrBold split at its capital, while the family
  // above is the engine's.
  EXPECT_EQ(Text(a.baseFamilyName), "Attr Bold");
  ASText text = ASTextNew();
  PDESysFontGetNameText(system, text);
  EXPECT_STREQ(ASTextGetEncoded(text, 0), "Attr Face");
  ASTextDestroy(text);

  // Without an engine font: no style, and the family from the name.
  PDESysFont bare = SysFont(nullptr, "MinionPro-Bold", kPDESysFontType1);
  ASSERT_NE(bare, nullptr);
  // The name says Bold, but the style code is taken from the engine font alone and is 0 without
  // one.
  EXPECT_EQ(PDESysFontGetStyleCode(bare), 0);
  EXPECT_EQ(Text(PDESysFontGetFamilyNameAtom(bare)), "Minion Pro");
  // The editing font's system font adds the engine's attributes.
  PDEFont font = Font(FontBody("AttrRegular", 32, "TrueType"));
  ASSERT_NE(font, nullptr);
  // The dictionary's font is named AttrRegular and the attached system font is the bold face, so
  // the weight tells which source was used: 700 with the system font, 400 when the last argument
  // of Attributes is 0.
  ASSERT_EQ(RaisedBy([&] { PDEFontAttachSysFont(font, system); }), 0u);
  PDFontAttributes withEngine = Attributes(font);
  EXPECT_EQ(withEngine.weight, 700);
  EXPECT_EQ(Attributes(font, 0).weight, 400);
}

}  // namespace
