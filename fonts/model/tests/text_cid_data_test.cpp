// CID-keyed font data: CIDToGIDMap blocks, subset tags, the non-symbolic test, supplements and
// the CJK notes of a document.
#include <string>

#include "fonts/model/pd_cid_data.h"
#include "fonts/model/tests/font_test_env.h"

namespace {

using TextCIDDataTest = FontDocTest;

// A Type 0 font over the CID font at object `kid`.
std::string Type0(int kid) {
  // Identity-H reads two-byte codes and uses each as the CID. kid is an object number, so it must
  // match the place of the CID font in the list given to Open.
  return "<< /Type /Font /Subtype /Type0 /BaseFont /Cid /Encoding /Identity-H /DescendantFonts [" +
         std::to_string(kid) + " 0 R] >>";
}

// extra lands inside the dictionary, so the fonts differ only in their CIDToGIDMap entry, or have
// none when it is empty.
std::string CidFont(const std::string& extra) {
  return "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Cid /CIDSystemInfo << /Registry "
         "(Adobe) /Ordering (Identity) /Supplement 0 >> " +
         extra + " >>";
}

TEST_F(TextCIDDataTest, GlyphIndicesFromTheMap) {
  // The map has two bytes for each CID, high byte first. 256 zero bytes cover CIDs 0 to 127, so 00
  // 09 belongs to CID 128. The explicit length is needed because a zero byte would end the
  // literal.
  const std::string secondBlock = std::string(256, '\0') + std::string("\x00\x09", 2);
  // The strings become objects 10, 11, 12 and so on in order. Inserting one shifts the references
  // written in the later ones and the numbers in the table below.
  PDDoc doc = Open({Type0(11), CidFont("/CIDToGIDMap 12 0 R"),
                    std::string("stream:|") + std::string("\x00\x05\x00\x07", 4), Type0(14),
                    CidFont("/CIDToGIDMap 15 0 R"), "stream:|" + secondBlock, Type0(17),
                    CidFont("/CIDToGIDMap /Identity"), Type0(19), CidFont("")});
  ASSERT_TRUE(doc);
  // In the first map CID 1 reads bytes 2 and 3, 00 07, and gives 7. CIDs beyond the end of a map
  // give 0, as 2 and 200 do there and 129 in the second. With /Identity or no map at all the CID
  // itself comes back.
  const struct {
    int font;
    ASUns16 cid, gid;
  } cases[] = {{10, 0, 5},   {10, 1, 7},       {10, 2, 0},         {10, 200, 0},
               {13, 128, 9}, {13, 0, 0},       {13, 127, 0},       {13, 129, 0},
               {16, 0, 0},   {16, 4660, 4660}, {18, 65535, 65535}, {18, 3, 3}};
  for (const auto& c : cases) {
    PDFont f = AcquireOk(doc, c.font);
    // Starts at a value other than 0, so an expected 0 has to come from the call.
    ASUns16 gid = 0xFFFF;
    ASSERT_EQ(RaisedBy([&] { gid = PDFontCIDToGID(f, c.cid); }), 0u) << c.font;
    EXPECT_EQ(gid, c.gid) << c.font << " " << c.cid;
  }
}

TEST_F(TextCIDDataTest, UnreadableMapRaisesOnceThenIsIdentity) {
  PDDoc doc = Open({Type0(11), CidFont("/CIDToGIDMap 12 0 R"),
                    "stream:/Filter /FlateDecode|not deflate data at all",
                    "<< /Type /Font /Subtype /TrueType /BaseFont /Plain >>"});
  ASSERT_TRUE(doc);
  PDFont f = AcquireOk(doc, 10);
  // The first lookup meets the broken stream and raises. The failure is not repeated: the second
  // lookup succeeds and returns the CID unchanged, 5 for 5.
  EXPECT_NE(RaisedBy([&] { PDFontCIDToGID(f, 5); }), 0u);
  ASUns16 gid = 0;
  EXPECT_EQ(RaisedBy([&] { gid = PDFontCIDToGID(f, 5); }), 0u);
  EXPECT_EQ(gid, 5);
  // A simple TrueType font has no CIDs, so the call raises instead of falling back to identity.
  EXPECT_EQ(RaisedBy([&] { PDFontCIDToGID(AcquireOk(doc, 13), 5); }), 0x40000003u);
}

TEST_F(TextCIDDataTest, SubsetTagsAndNonsymbolicFonts) {
  PDDoc doc = Open({
      "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Helvetica >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /AbCDEF+X >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDE+X >>",
      "<< /Type /Font /Subtype /Type0 /BaseFont /Plain /Encoding /Identity-H /DescendantFonts "
      "[14 0 R] >>",
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /QWERTY+Kid >>",
      "<< /Type /Font /Subtype /TrueType /BaseFont /Plain /FontDescriptor 16 0 R >>",
      "<< /Type /FontDescriptor /FontName /ZXCVBN+Inner /Flags 32 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>",
      "<< /Type /Font /Subtype /Type1 >>",
  });
  ASSERT_TRUE(doc);
  // A tag is six capitals and a plus sign: AbCDEF has a small letter and ABCDE is one short.
  // Object 13 gets its tagged name from the descendant font, 15 from the descriptor's FontName.
  // For the last column, 15 has the nonsymbolic flag, 32, and Times-Bold passes by name without a
  // descriptor, while Symbol, a tagged Helvetica and a font with no name do not.
  const struct {
    int object;
    bool subset;
    const char* name;
    bool nonsymbolic;
  } cases[] = {{10, true, "ABCDEF+Helvetica", false}, {11, false, nullptr, false},
               {12, false, nullptr, false},           {13, true, "QWERTY+Kid", false},
               {15, true, "ZXCVBN+Inner", true},      {17, false, nullptr, true},
               {18, false, nullptr, false},           {19, false, nullptr, false}};
  for (const auto& c : cases) {
    CosObj dict = Obj(doc, c.object);
    ASAtom atom = 0;
    EXPECT_EQ(PDFontDictFindSubsetName(dict, &atom) != 0, c.subset) << c.object;
    if (c.name)
      EXPECT_STREQ(ASAtomGetString(atom), c.name);
    else
      EXPECT_EQ(atom, ASAtomNull);
    EXPECT_EQ(PDFontDictIsNonsymbolic(dict) != 0, c.nonsymbolic) << c.object;
  }
  PDFont type0 = AcquireOk(doc, 13);
  // The font object must agree with the dictionary search, which found the tag on the descendant
  // and not on the Type 0 font.
  EXPECT_TRUE(PDFontIsSubset(type0));
  EXPECT_STREQ(ASAtomGetString(PDFontGetSubsetNameAtom(type0)), "QWERTY+Kid");
  EXPECT_FALSE(PDFontDictIsNonsymbolic(CosNewNull()));
}

// The descriptor reference is fixed, so this font fits only documents that list the descriptor
// third, as object 12.
std::string Japanese(int supplement) {
  return "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Mincho /CIDSystemInfo << /Registry "
         "(Adobe) /Ordering (Japan1) /Supplement " +
         std::to_string(supplement) + " >> /FontDescriptor 12 0 R >>";
}

TEST_F(TextCIDDataTest, CJKNotesOncePerDocument) {
  const std::string type0 =
      "<< /Type /Font /Subtype /Type0 /BaseFont /Mincho /Encoding /Identity-H /DescendantFonts "
      "[11 0 R] >>";
  const std::string descriptor =
      "<< /Type /FontDescriptor /FontName /Mincho /Flags 4 /Lang /ja "
      "/FontBBox [0 -120 1000 880] >>";
  // Only the supplement differs between the two documents, 4 against 7.
  PDDoc older = Open({type0, Japanese(4), descriptor});
  PDDoc newer = Open({type0, Japanese(7), descriptor});
  ASSERT_TRUE(older && newer);
  PDFont f = AcquireOk(older, 10);
  EXPECT_EQ(PDFontGetCIDSupplement(f), 4);
  EXPECT_STREQ(ASAtomGetString(PDFontGetLang(f)), "ja");
  // 79 is 0x4F and is recorded as 0x2003004F. Supplement 4 also brings the note 0x20030053;
  // supplement 7 below does not.
  ASSERT_EQ(RaisedBy([&] { PDFontRecordCJKWarning(f, 79); }), 0u);
  EXPECT_EQ(Problems(older), (std::vector<ASErrorCode>{0x2003004F, 0x20030053}));
  EXPECT_EQ(ProblemText(older, 0), "Mincho");
  // The same code again in the same document must add nothing.
  ASSERT_EQ(RaisedBy([&] { PDFontRecordCJKWarning(f, 79); }), 0u);
  EXPECT_EQ(Problems(older).size(), 2u);

  PDFont g = AcquireOk(newer, 10);
  EXPECT_EQ(PDFontGetCIDSupplement(g), 7);
  ASSERT_EQ(RaisedBy([&] { PDFontRecordCJKWarning(g, 79); }), 0u);
  EXPECT_EQ(Problems(newer), (std::vector<ASErrorCode>{0x2003004F}));
  // Another code has a flag of its own, and 84 brings the note whatever the supplement.
  ASSERT_EQ(RaisedBy([&] { PDFontRecordCJKWarning(g, 84); }), 0u);
  // 84 is 0x54. The 0x20030053 note can still appear here because this document had not recorded
  // it before.
  EXPECT_EQ(Problems(newer), (std::vector<ASErrorCode>{0x2003004F, 0x20030054, 0x20030053}));
  EXPECT_EQ(PDFontModelEntry(302), ASFuncTableProcOf(&PDFontGetCIDSupplement));
}

}  // namespace
