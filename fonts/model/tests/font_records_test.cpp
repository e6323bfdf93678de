// Font records: acquisition by dictionary and by name, Type 0 descendants, names and styles,
// character collections, bounding boxes and the document's font warnings.
#include <string>

#include "fonts/model/tests/font_test_env.h"
#include "support/core/as_atoms.h"

namespace {

// Opens documents made of hand-written objects, numbered from 10, and acquires fonts from a
// dictionary or from a bare name. An acquisition yields an index into the document's resource
// list, where the font record stays and can be fetched again. The tests then check what building
// the record worked out: its name, style, encoding, collection, box and descendants. Refused fonts
// show up as raised error codes, while tolerated faults go into the document's problem list, so
// the order of acquisitions within a test decides what that list holds.
const std::string kDesc = "<< /Type /FontDescriptor /Flags 32 /FontBBox [-10 -200 900 800] >>";

// The extra text goes into the dictionary as it stands, so it must be complete key and value
// pairs.
std::string Simple(const std::string& name, const std::string& extra = "") {
  return "<< /Type /Font /Subtype /Type1 /BaseFont /" + name + " " + extra + " >>";
}

std::string Text(ASAtom atom) { return ASAtomGetString(atom); }

using FontRecordsTest = FontDocTest;

TEST_F(FontRecordsTest, ADictionaryTwiceIsOneRecordANameTwiceIsTwo) {
  PDDoc doc = Open({Simple("Helvetica", "/Encoding /WinAnsiEncoding")});
  ASSERT_TRUE(doc);
  DocResourcesRec* res = Res(doc);
  ASUns16 a = 0, b = 0, c = 0, d = 0;
  // A dictionary is looked up before a record is made, so both calls give one index. A name with a
  // null object gives a new record each time, which makes three records in all.
  ASSERT_EQ(RaisedBy([&] {
              a = PDFontAcquireFromCosObj(res, Obj(doc, 10), nullptr);
              b = PDFontAcquireFromCosObj(res, Obj(doc, 10), nullptr);
              c = PDFontAcquireFromCosObj(res, CosNewNull(), "Helvetica");
              d = PDFontAcquireFromCosObj(res, CosNewNull(), "Helvetica");
            }),
            0u);
  EXPECT_EQ(a, b);
  EXPECT_NE(c, d);
  EXPECT_EQ(res->FontCount(), 3);
  // The returned number is the record's own position in the list, so listIndex must equal it.
  for (ASUns16 i : {c, d}) {
    PDFont f = DocResourcesRecGetFont(res, i);
    EXPECT_EQ(f->flags, 0x3u);
    EXPECT_EQ(f->subtype, ASAtomFromString("Type1"));
    EXPECT_EQ(f->listIndex, i);
    EXPECT_EQ(f->codeKind, 0);
  }
  EXPECT_EQ(res->FindFontIndex(Obj(doc, 10)), a);
  // An object that was never acquired as a font gives -1.
  EXPECT_EQ(res->FindFontIndex(Obj(doc, 3)), -1);
}

TEST_F(FontRecordsTest, NamesMadeFromTextPickTheirSubtype) {
  PDDoc doc = Open({});
  ASSERT_TRUE(doc);
  // A leading underscore is dropped and marks the name as multiple master. Foo_12 is multiple
  // master too and gains a closing underscore. A plain name such as Helvetica stays Type1 and
  // unchanged.
  struct Case {
    const char* given;
    const char* subtype;
    const char* name;
  } cases[] = {{"_MyFont_Bold", "MMType1", "MyFont_Bold"},
               {"Helvetica", "Type1", "Helvetica"},
               {"Foo_12", "MMType1", "Foo_12_"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.given);
    // A raise ends the test at the assertion below, before this null could be dereferenced.
    PDFont f = nullptr;
    ASSERT_EQ(RaisedBy([&] {
                f = DocResourcesRecGetFont(
                    Res(doc), PDFontAcquireFromCosObj(Res(doc), CosNewNull(), k.given));
              }),
              0u);
    EXPECT_EQ(Text(f->subtype), k.subtype);
    EXPECT_EQ(Text(f->name), k.name);
  }
}

TEST_F(FontRecordsTest, TypeZeroDescendantsComeFirstAndLendTheirDescriptor) {
  // This is a printf format whose two numbers are the descendant's name suffix and its
  // descriptor's object number.
  const std::string cid =
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Kid%d "
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> "
      "/FontDescriptor %d 0 R >>";
  char kid0[256], kid1[256];
  std::snprintf(kid0, sizeof kid0, cid.c_str(), 0, 13);
  std::snprintf(kid1, sizeof kid1, cid.c_str(), 1, 13);
  PDDoc doc =
      Open({"<< /Type /Font /Subtype /Type0 /BaseFont /Parent /Encoding /Identity-H "
            "/DescendantFonts [11 0 R 12 0 R] >>",
            kid0, kid1, kDesc});
  ASSERT_TRUE(doc);
  // Helvetica is acquired first so that the next free index can be worked out from its position
  // and the test need not assume an empty list.
  PDFont helv = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              helv = DocResourcesRecGetFont(
                  Res(doc), PDFontAcquireFromCosObj(Res(doc), CosNewNull(), "Helvetica"));
            }),
            0u);
  const ASInt32 n = helv->listIndex + 1;
  PDFont parent = AcquireOk(doc, 10);
  ASSERT_TRUE(parent);
  // Descendants are added to the list while the parent is still being built. With n as the next
  // free index they take n and n + 1, and the parent gets n + 2.
  EXPECT_EQ(parent->listIndex, n + 2);
  ASSERT_EQ(parent->descendantCount, 2);
  EXPECT_EQ(parent->descendants[0]->listIndex, n);
  EXPECT_EQ(parent->descendants[1]->listIndex, n + 1);
  EXPECT_EQ(parent->codeKind, 2);
  EXPECT_GE(parent->encodingIndex, 5);
  // The Type 0 dictionary has no /FontDescriptor of its own; the one returned is object 13, named
  // by its descendants.
  EXPECT_TRUE(CosObjEqual(PDFontGetDescriptor(parent), Obj(doc, 13)));
  EXPECT_EQ(Text(parent->descendants[0]->registryOrdering), "Adobe-Japan1");
  // Two descendants: the parent's own collection is unknown.
  EXPECT_EQ(Text(parent->registryOrdering), "Unknown");
  EXPECT_EQ(PDFontGetDescendant(parent, 1), parent->descendants[1]);
  // Valid indices are 0 and 1 here. A CID font has no descendants, so even index 0 raises for it.
  EXPECT_EQ(RaisedBy([&] { PDFontGetDescendant(parent, 2); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([&] { PDFontGetDescendant(parent->descendants[0], 0); }), kASErrBadParm);
}

TEST_F(FontRecordsTest, BadTypeZeroFontsAreRefused) {
  std::string many =
      "<< /Type /Font /Subtype /Type0 /BaseFont /Many /Encoding /Identity-H "
      "/DescendantFonts [";
  // All 257 references name the same valid font, so the refusal comes from their number and not
  // from a bad descendant.
  for (int i = 0; i < 257; ++i) many += "12 0 R ";
  many += "] >>";
  PDDoc doc = Open({many,
                    "<< /Type /Font /Subtype /Type0 /BaseFont /Loop /Encoding /Identity-H "
                    "/DescendantFonts [13 0 R] >>",
                    "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Kid >>",
                    "<< /Type /Font /Subtype /Type0 /BaseFont /Inner /Encoding /Identity-H "
                    "/DescendantFonts [11 0 R] >>",
                    "<< /Type /Font /Subtype /Type0 /BaseFont /None /DescendantFonts [] >>",
                    "<< /Type /Font /BaseFont /NoSubtype >>"});
  ASSERT_TRUE(doc);
  // Objects 11 and 13 name each other as descendants. Object 14 has an empty descendant list and
  // object 15 has no /Subtype.
  PDFont f = nullptr;
  EXPECT_EQ(Acquire(doc, 10, &f), kPDErrBadFont);
  // A descendant leading back to a font being acquired fails instead of recursing.
  EXPECT_EQ(Acquire(doc, 11, &f), kPDErrBadFont);
  EXPECT_EQ(Acquire(doc, 14, &f), kPDErrBadFont);
  EXPECT_EQ(Acquire(doc, 15, &f), kPDErrBadFont);
}

TEST_F(FontRecordsTest, TypeZeroFontsNestAtMostSixteenDeep) {
  for (int depth : {16, 17}) {
    SCOPED_TRACE(depth);
    std::vector<std::string> chain;
    // Font i is object 10 + i and names object 11 + i as its descendant. With depth 16 the Type 0
    // fonts are objects 10 to 25, and the last one leads to the leaf at 26.
    for (int i = 0; i < depth; ++i)
      chain.push_back("<< /Type /Font /Subtype /Type0 /BaseFont /N" + std::to_string(i) +
                      " /Encoding /Identity-H /DescendantFonts [" + std::to_string(11 + i) +
                      " 0 R] >>");
    chain.push_back("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Leaf /FontDescriptor " +
                    std::to_string(12 + depth) + " 0 R >>");
    chain.push_back("<< /Type /FontDescriptor /Flags 4 /FontBBox [0 0 1000 1000] >>");
    PDDoc doc = Open(chain);
    ASSERT_TRUE(doc);
    PDFont f = nullptr;
    // Sixteen Type 0 fonts above a CID font are accepted; a seventeenth makes the outermost
    // acquisition fail.
    EXPECT_EQ(Acquire(doc, 10, &f), depth <= 16 ? 0u : kPDErrBadFont);
  }
}

TEST_F(FontRecordsTest, NamesOfAtMost125CharactersAndStyles) {
  // The two names sit on either side of the limit: 125 characters are accepted and 126 are
  // refused.
  const std::string n125(125, 'N'), n126(126, 'N');
  PDDoc doc = Open({Simple(n125), Simple(n126), Simple("Foo,BoldItalic"), Simple("BoldFace"),
                    "<< /Type /Font /Subtype /Type1 /BaseFont (Str,Bold) >>",
                    "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] "
                    "/CharProcs << >> >>",
                    "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] "
                    "/CharProcs << >> >>",
                    "<< /Type /Font /Subtype /MMType1 /BaseFont /Foo-12 >>"});
  ASSERT_TRUE(doc);
  PDFont f = nullptr;
  EXPECT_EQ(Acquire(doc, 10, &f), 0u);
  EXPECT_EQ(Acquire(doc, 11, &f), kPDErrBadFont);
  // The style is read only after a comma: Foo,BoldItalic gives 3 and Str,Bold gives 2, while
  // BoldFace has no comma and gives 0.
  EXPECT_EQ(AcquireOk(doc, 12)->style, 3);
  EXPECT_EQ(AcquireOk(doc, 13)->style, 0);
  // /BaseFont is a string here and not a name object, and it is accepted all the same.
  PDFont str = AcquireOk(doc, 14);
  EXPECT_EQ(str->style, 2);
  char buffer[8];
  // The result is the full length, 8 for Str,Bold, even though the buffer has room for only seven
  // characters and the terminator. A caller can compare it with its buffer size to notice a cut
  // name.
  EXPECT_EQ(RaisedBy([&] { EXPECT_EQ(PDFontGetName(str, buffer, sizeof buffer), 8); }), 0u);
  EXPECT_STREQ(buffer, "Str,Bol");
  ASInt32 base = 0;
  // A null buffer of size 0 asks for the length alone. The base name ends before the comma, so Str
  // gives 3.
  EXPECT_EQ(RaisedBy([&] { base = PDFontGetBaseName(str, nullptr, 0); }), 0u);
  EXPECT_EQ(base, 3);
  // A Type 3 font without a name gets T3Font_ and a running number. Declarators are initialised
  // from left to right, so object 15 takes its number before object 16, and substr(7) skips the
  // prefix to compare the two.
  const std::string t0 = Text(AcquireOk(doc, 15)->name), t1 = Text(AcquireOk(doc, 16)->name);
  EXPECT_EQ(t0.rfind("T3Font_", 0), 0u);
  EXPECT_EQ(std::stoi(t1.substr(7)), std::stoi(t0.substr(7)) + 1);
  // The multiple master name ending in a number gains an underscore, as Foo_12 does when made from
  // text.
  EXPECT_EQ(Text(AcquireOk(doc, 17)->name), "Foo-12_");
}

// A job that sent the font under another font's name knows it by that name; the record's own
// name, and with it the engine font, stay.
TEST_F(FontRecordsTest, APostScriptNameStandsForTheNameUntilCleared) {
  PDDoc doc = Open({Simple("Foo"), Simple("Bar")});
  ASSERT_TRUE(doc);
  PDFont foo = AcquireOk(doc, 10), bar = AcquireOk(doc, 11);
  auto name = [](PDFont font) {
    char buffer[128] = {};
    EXPECT_EQ(RaisedBy([&] { PDFontGetName(font, buffer, sizeof buffer); }), 0u);
    return std::string(buffer);
  };
  // The steps run in order on one font, each starting from what the one before left. An empty
  // string, null and the font's own name all lead back to Foo.
  const struct {
    const char* set;  // null: cleared
    const char* want;
  } steps[] = {{"NimbusSans-Regular", "NimbusSans-Regular"},
               {"Other", "Other"},
               {"Foo", "Foo"},
               {"", "Foo"},
               {"Other", "Other"},
               {nullptr, "Foo"}};
  for (const auto& step : steps) {
    ASSERT_EQ(RaisedBy([&] { PDFontSetPSName(foo, step.set); }), 0u);
    EXPECT_EQ(name(foo), step.want) << (step.set ? step.set : "null");
    // The record's own name is checked after every step, because only the reported name may
    // change.
    EXPECT_EQ(Text(foo->name), "Foo");
  }
  EXPECT_EQ(foo->psName, nullptr);  // its own name is no PostScript name of its own
  // Names are kept per font, one copy per text in the document's pool.
  PDFontSetPSName(foo, "Shared");
  PDFontSetPSName(bar, "Shared");
  // Comparing the pointers, not the text, shows that both fonts share one stored copy.
  EXPECT_EQ(foo->psName, bar->psName);
  EXPECT_EQ(RaisedBy([] { PDFontSetPSName(nullptr, "X"); }), kASErrBadParm);
}

TEST_F(FontRecordsTest, EncodingIndexCharacterSetKindAndCodeFlags) {
  PDDoc doc =
      Open({"<< /Type /Font /Subtype /TrueType /BaseFont /Sym /Encoding /WinAnsiEncoding "
            "/FontDescriptor 11 0 R >>",
            "<< /Type /FontDescriptor /Flags 4 /FontBBox [0 0 1000 1000] >>",
            Simple("Plain", "/FontDescriptor 13 0 R"),
            "<< /Type /FontDescriptor /Flags 0 /FontBBox [0 0 1000 1000] >>",
            Simple("Times-Roman", "/Encoding /MacExpertEncoding"),
            Simple("Times-Roman", "/Encoding << /Differences [13 /a] >>")});
  ASSERT_TRUE(doc);
  // The font has /Encoding /WinAnsiEncoding, but its descriptor carries the Symbolic flag (4). The
  // named encoding is not applied, and the index is -1.
  PDFont sym = AcquireOk(doc, 10);
  EXPECT_EQ(sym->encodingIndex, -1);
  EXPECT_EQ(sym->charSetKind, 0);
  // Flags without Symbolic or Nonsymbolic: warning 30, kind 0.
  PDFont plain = AcquireOk(doc, 12);
  EXPECT_EQ(plain->charSetKind, 0);
  // Checked before the remaining fonts are acquired, so the entry can only come from the Plain
  // font.
  EXPECT_EQ(Problems(doc), std::vector<ASErrorCode>{0x2003001E});
  EXPECT_EQ(ProblemText(doc, 0), "Plain");
  PDFont expert = AcquireOk(doc, 14);
  EXPECT_EQ(expert->encodingIndex, kPDEncodingMacExpert);
  EXPECT_EQ(expert->charSetKind, 2);
  // The mask 0x67 limits the comparison to bits 1, 2, 4, 0x20 and 0x40, so other flags may change
  // without breaking the test.
  EXPECT_EQ(expert->flags & 0x67u, 0x7u);
  // A custom encoding of a standard Latin font: 13 is named, 10, 32, 9 and 0 have no glyph.
  PDFont custom = AcquireOk(doc, 15);
  // An encoding dictionary gets an index from 5 upwards, apart from the predefined encodings; the
  // first one in this document takes 5.
  EXPECT_EQ(custom->encodingIndex, 5);
  EXPECT_EQ(custom->charSetKind, 1);
  // Of the three bits set for the expert font, only 2 remains; 1 and 4 are clear.
  EXPECT_EQ(custom->flags & 0x67u, 0x2u);
}

TEST_F(FontRecordsTest, CollectionsOfCIDFonts) {
  PDDoc doc = Open({"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /NoInfo >>",
                    "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Bad "
                    "/CIDSystemInfo << /Registry /Adobe /Ordering (GB1) >> >>",
                    "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Good "
                    "/CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) >> >>"});
  ASSERT_TRUE(doc);
  // Without /CIDSystemInfo the collection is Unknown, and a warning with code 1 names the font.
  PDFont none = AcquireOk(doc, 10);
  EXPECT_EQ(Text(none->registryOrdering), "Unknown");
  EXPECT_EQ(Problems(doc), std::vector<ASErrorCode>{0x20030001});
  EXPECT_EQ(ProblemText(doc, 0), "NoInfo");
  // Here /Registry is a name and not a string, so the entry is present but cannot be used, and the
  // result is Unknown as well.
  EXPECT_EQ(Text(AcquireOk(doc, 11)->registryOrdering), "Unknown");
  PDFont good = AcquireOk(doc, 12);
  // The collection is the registry and the ordering joined by a hyphen. The missing /Supplement
  // does not matter.
  EXPECT_EQ(Text(good->registryOrdering), "Adobe-GB1");
  EXPECT_EQ(good->encodingIndex, -1);
  EXPECT_EQ(good->codeKind, 2);
  EXPECT_TRUE(PDFontIsCIDFont(good));
}

TEST_F(FontRecordsTest, BoundingBoxes) {
  struct Case {
    const char* box;
    // The PDF box runs left, bottom, right, top, but this rectangle runs left, top, right, bottom.
    // Values are in ems as 16.16 fixed point, so 1000 becomes 65536 and -166 becomes -10878 after
    // truncation. For the right edge of 70000, the product 4587520000 modulo 2^32 is 292552704,
    // and divided by 1000 this gives 292552. Empty and inverted boxes become 0 to 1 em across and
    // -0.5 to 1 em up.
    ASFixedRect expected;
  } cases[] = {
      {"[0 0 0 0]", {0, 0x10000, 0x10000, -0x8000}},
      {"[-166 -225 1000 931]",
       {-166 * 65536 / 1000, 931 * 65536 / 1000, 65536, -225 * 65536 / 1000}},
      {"[0 -100 70000 900]", {0, 900 * 65536 / 1000, 292552, -100 * 65536 / 1000}},
      {"[500 0 100 900]", {0, 0x10000, 0x10000, -0x8000}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.box);
    PDDoc doc =
        Open({Simple("Boxed", "/FontDescriptor 11 0 R"),
              std::string("<< /Type /FontDescriptor /Flags 32 /FontBBox ") + k.box + " >>"});
    ASSERT_TRUE(doc);
    PDFont f = AcquireOk(doc, 10);
    EXPECT_EQ(f->bbox.left, k.expected.left);
    EXPECT_EQ(f->bbox.top, k.expected.top);
    EXPECT_EQ(f->bbox.right, k.expected.right);
    EXPECT_EQ(f->bbox.bottom, k.expected.bottom);
    // Replacing an empty or inverted box while the font is acquired leaves no warning; only a
    // missing box does that.
    EXPECT_TRUE(Problems(doc).empty());
  }
}

TEST_F(FontRecordsTest, MissingBoxGetsTheDefaultAndOneWarningPerDocument) {
  PDDoc doc =
      Open({Simple("First", "/FontDescriptor 12 0 R"), Simple("Second", "/FontDescriptor 12 0 R"),
            "<< /Type /FontDescriptor /Flags 32 >>",
            "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 0 0] /FontMatrix [0.001 0 0 0.001 0 0] "
            "/CharProcs << >> >>",
            "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 2 4] "
            "/FontMatrix [0.5 0 0 0.25 0 0] /CharProcs << >> >>"});
  ASSERT_TRUE(doc);
  PDFont first = AcquireOk(doc, 10);
  EXPECT_EQ(first->bbox.left, 0);
  // The default for a missing box reaches 1.5 em (0x18000), higher than the 1 em used in place of
  // an empty one.
  EXPECT_EQ(first->bbox.top, 0x18000);
  EXPECT_EQ(first->bbox.right, 0x10000);
  EXPECT_EQ(first->bbox.bottom, -0x8000);
  AcquireOk(doc, 11);
  // Both fonts share the descriptor without a box, yet only the first is recorded, with warning 31
  // (0x1F).
  EXPECT_EQ(Problems(doc), std::vector<ASErrorCode>{0x2003001F});
  EXPECT_EQ(ProblemText(doc, 0), "First");
  // A different code, 32, for a third font is dropped as well, so the earlier entry keeps out more
  // than its own repeats.
  RaisedBy([&] { PDDocRecordFontWarning(doc, 32, "Third"); });
  EXPECT_EQ(Problems(doc).size(), 1u);
  // An all-zero box in a Type 3 font is reported as empty through PDFontHasEmptyBBox.
  PDFont empty = AcquireOk(doc, 13);
  EXPECT_TRUE(PDFontHasEmptyBBox(empty));
  // A Type 3 box is scaled by the font matrix and not by 1/1000: 2 * 0.5 and 4 * 0.25 both give 1
  // em, or 0x10000.
  PDFont t3 = AcquireOk(doc, 14);
  EXPECT_EQ(t3->bbox.right, 0x10000);
  EXPECT_EQ(t3->bbox.top, 0x10000);
}

TEST_F(FontRecordsTest, WarningCodesOfTheThirdKindAreNotRecorded) {
  PDDoc doc = Open({});
  ASSERT_TRUE(doc);
  ASSERT_EQ(RaisedBy([&] {
              // The code with 3 as its top digit is dropped and does not use up the document's one
              // entry. The bare code 32 is stored next, widened to 0x20030020, and the font name's
              // non-ASCII bytes come back unchanged.
              PDDocRecordFontWarning(doc, 0x30030020, "X");
              PDDocRecordFontWarning(doc, 32, "Caf\xC3\xA9");
            }),
            0u);
  EXPECT_EQ(Problems(doc), std::vector<ASErrorCode>{0x20030020});
  EXPECT_EQ(ProblemText(doc, 0), "Caf\xC3\xA9");
}

TEST_F(FontRecordsTest, AccessorsValidationAndUseCounts) {
  PDDoc doc = Open({Simple("Helvetica-Bold", "/Encoding /WinAnsiEncoding /ToUnicode 11 0 R"),
                    "stream:|/CIDInit /ProcSet findresource begin"});
  ASSERT_TRUE(doc);
  PDFont f = AcquireOk(doc, 10);
  EXPECT_EQ(RaisedBy([&] { PDFontValidate(f); }), 0u);
  EXPECT_TRUE(PDFontHasToUnicode(f));
  EXPECT_STREQ(PDFontGetEncodingName(f), "WinAnsiEncoding");
  // The count is taken before the font is held, so that the checks can see exactly one reference
  // come and go.
  const ASInt32 refs = PDDocGetRefCount(doc);
  PDFont held = nullptr;
  // Acquiring by index adds a use to the font and a reference to its document, which keeps the
  // document open while the font is held. The count of 1 shows that the earlier AcquireOk took no
  // use.
  ASSERT_EQ(RaisedBy([&] { held = PDFontAcquireByIndex(doc, f->listIndex); }), 0u);
  EXPECT_EQ(held, f);
  EXPECT_EQ(f->useCount, 1);
  EXPECT_EQ(PDDocGetRefCount(doc), refs + 1);
  EXPECT_EQ(RaisedBy([&] { PDFontRelease(held); }), 0u);
  EXPECT_EQ(PDDocGetRefCount(doc), refs);
  // Clearing the mark on a copy tests the refusal without spoiling the record that the document
  // still holds.
  PDFontRec stray = *f;
  stray.validated = 0;
  EXPECT_EQ(RaisedBy([&] { PDFontValidate(&stray); }), kASErrBadParm);
  ASSERT_EQ(RaisedBy([&] { PDFontSetAliasName(f, "Alias"); }), 0u);
  char alias[16];
  // The result is the length without the terminator, 5 for Alias.
  EXPECT_EQ(PDFontGetAliasName(f, alias, sizeof alias), 5);
  EXPECT_STREQ(alias, "Alias");
  ASSERT_EQ(RaisedBy([&] { PDFontSetSubstituted(f, 183); }), 0u);
  ASUns8 byte = 0;
  // A standard Latin font is not marked substituted, but the warning is kept.
  EXPECT_EQ(PDFontGetTextTranslation(f, &byte), 0);
  EXPECT_EQ(Problems(doc), std::vector<ASErrorCode>{0x20030032});
  EXPECT_EQ(PDFontGetEngineStatus(f), 0);
  // No font engine on this thread: not even a last-resort font.
  EXPECT_EQ(RaisedBy([&] { PDFontGetEngineFont(f); }), 0x40080002u);
  // The failed attempt leaves no half-made engine font attached to the record.
  EXPECT_FALSE(PDFontHasEngineFont(f));
  // The metrics record taken for the build stays with the font.
  ASSERT_NE(f->metrics, nullptr);
  EXPECT_EQ(f->metrics->useCount, 1);
}

TEST_F(FontRecordsTest, PublishedSelectorsReachTheirOperations) {
  // Callers reach these functions by table and number, so a selector must keep its function even
  // when the code behind it moves. PDFontGetSubtype is published twice in the first table, as 79
  // and 119.
  struct Row {
    ASFuncTableProc (*entry)(ASUns32);
    ASUns32 selector;
    // Functions of different signatures are brought to one pointer type, so a row can be checked
    // by comparing addresses.
    ASFuncTableProc proc;
  } rows[] = {
      {PDFontModelEntry, 79, ASFuncTableProcOf(&PDFontGetSubtype)},
      {PDFontModelEntry, 118, ASFuncTableProcOf(&PDFontGetName)},
      {PDFontModelEntry, 119, ASFuncTableProcOf(&PDFontGetSubtype)},
      {PDFontModelEntry, 120, ASFuncTableProcOf(&PDFontGetCharSetKind)},
      {PDFontModelEntry, 121, ASFuncTableProcOf(&PDFontGetEncodingIndex)},
      {PDFontModelEntry, 122, ASFuncTableProcOf(&PDFontAcquireGlyphNames)},
      {PDFontModelEntry, 123, ASFuncTableProcOf(&PDFontReleaseGlyphNames)},
      {PDFontModelEntry, 124, ASFuncTableProcOf(&PDFontGetDefaultMetrics)},
      {PDFontModelEntry, 125, ASFuncTableProcOf(&PDFontGetBBox1000)},
      {PDFontModelEntry, 126, ASFuncTableProcOf(&PDFontGetWidths)},
      {PDFontModelEntry, 127, ASFuncTableProcOf(&PDGetPDFDocGlyphNames)},
      {PDFontModelEntry, 128, ASFuncTableProcOf(&PDFontIsEmbedded)},
      {PDFontModelEntry, 129, ASFuncTableProcOf(&PDFontCodeArrayToHost)},
      {PDFontModelEntry, 130, ASFuncTableProcOf(&PDFontTranslateToHost)},
      {PDFontModelEntry, 131, ASFuncTableProcOf(&PDFontAcquireHostCodes)},
      {PDFontModelEntry, 132, ASFuncTableProcOf(&PDFontReleaseHostCodes)},
      {PDFontModelEntry, 299, ASFuncTableProcOf(&PDFontGetFirstDescendant)},
      {PDFontModelEntry, 300, ASFuncTableProcOf(&PDFontGetEncodingName)},
      {PDFontModelEntry, 301, ASFuncTableProcOf(&PDFontGetRegistryOrdering)},
      {PDFontModelEntry, 359, ASFuncTableProcOf(&PDFontFromCosObj)},
      {PDFontCoreToolEntry, 16, ASFuncTableProcOf(&PDFontGetWMode)},
      {PDFontCoreToolEntry, 18, ASFuncTableProcOf(&PDFontReleaseEngineFont)},
      {PDFontCoreToolEntry, 90, ASFuncTableProcOf(&PDFontGetEngineFont)},
      {PDFontCoreToolEntry, 91, ASFuncTableProcOf(&PDFontHasEngineFont)},
      {PDFontCoreToolEntry, 92, ASFuncTableProcOf(&PDFontGetStyle)},
      {PDFontCoreToolEntry, 261, ASFuncTableProcOf(&PDFontGetDescendantCount)},
      {PDFontQorlPrivEntry, 12, ASFuncTableProcOf(&PDMemoryReclaim)},
      {PDFontQorlPrivEntry, 14, ASFuncTableProcOf(&PDFontGetEngineStatus)},
  };
  for (const Row& r : rows) EXPECT_EQ(r.entry(r.selector), r.proc) << r.selector;
  // A selector with no function gives null and does not raise.
  EXPECT_EQ(PDFontModelEntry(1), nullptr);
}

TEST_F(FontRecordsTest, RecordSizesOnThisPlatform) {
  // On a 32-bit build PDFont takes 144 bytes and the resources record 92; here both are what
  // sizeof makes them. The metrics record handed to callers keeps its 52-byte layout.
  EXPECT_EQ(sizeof(PDFontMetrics), 52u);
  // Records lie one after another in the list, so their size must be a multiple of the pointer
  // alignment for the pointers in each record to stay aligned.
  EXPECT_EQ(sizeof(PDFontRec) % alignof(void*), 0u);
  // There is room for 256 codes with two 2-byte values and a pointer each, which is 256 * 12 =
  // 3072 bytes where pointers take 8. Padding may make the table larger, hence the lower bound.
  EXPECT_GE(sizeof(PDFontEncodingTable), 256u * (2 + 2 + sizeof(void*)));
  PDDoc doc = Open({});
  ASSERT_TRUE(doc);
  // The list steps by its stored object size, so a value other than the record's size would make
  // every index after the first point into the wrong place.
  EXPECT_EQ(Res(doc)->fontList->objectSize, sizeof(PDFontRec));
}

TEST_F(FontRecordsTest, FontFromDictionaryFindsItsDocument) {
  PDDoc doc = Open({Simple("Courier")});
  ASSERT_TRUE(doc);
  PDFont f = nullptr;
  // No document is passed in; it is found from the object itself, and the record must point back
  // to it.
  ASSERT_EQ(RaisedBy([&] { f = PDFontFromCosObj(Obj(doc, 10)); }), 0u);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->doc, doc);
  EXPECT_EQ(Text(f->name), "Courier");
  PDFont again = nullptr;
  ASSERT_EQ(RaisedBy([&] { again = PDFontFromCosObj(Obj(doc, 10)); }), 0u);
  // Asking again for the same dictionary gives the existing record, not a copy.
  EXPECT_EQ(again, f);
  // Reloading works on the record in place, so f stays valid. The name comes out the same, and the
  // decoder slot is -1 afterwards.
  ASSERT_EQ(RaisedBy([&] { PDFontReload(f); }), 0u);
  EXPECT_EQ(Text(f->name), "Courier");
  EXPECT_EQ(f->decoderSlot, -1);
}

}  // namespace
