// Editable fonts: creation from font dictionaries and its failures, the attribute record, the
// width caches and string widths, code splitting, codes to Unicode and the changes.
#include <cstring>

#include "editing/fonts/pde_font.h"
#include "editing/pde_doc_records.h"
#include "editing/tests/pde_font_env.h"

namespace pdefont_test {
namespace {

// Objects: 3 the shared descriptor; the fonts follow.
const char kDescriptor[] =
    "<< /Type /FontDescriptor /FontName /X /Flags 32 /FontBBox [0 0 0 0] /Ascent 700 "
    "/Descent -200 /CapHeight 650 /ItalicAngle 0 /StemV 80 /XHeight 450 >>";
// Names object 3 as its descriptor, so a document that embeds this text must have kDescriptor as
// its first body. It is spliced into DescendantFonts as a direct dictionary and carries neither DW
// nor W.
const char kDescendant[] =
    "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /FontDescriptor 3 0 R "
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>";

// Walks the document's object list by its next links. A count taken before and after a failed
// creation shows whether a wrapper object was left in the list.
ASInt32 ListLength(CosDoc doc) {
  ASInt32 n = 0;
  for (PDEObject o = PDEObjectListOfCosDoc(doc)->first; o; o = o->next) ++n;
  return n;
}

class PDEFontCreationTest : public FontTest {};

// Object numbers come from the position in the Doc list, which starts at 3, and the case table
// refers to fonts by those numbers. Inserting a body in the middle shifts the numbers after it,
// and the table must follow.
TEST_F(PDEFontCreationTest, NamesSubtypesAndRefusedDictionaries) {
  // Left open on purpose: each use appends its own Encoding and DescendantFonts and closes the
  // dictionary itself.
  const std::string type0 = "<< /Type /Font /Subtype /Type0 /BaseFont /X ";
  PDDoc doc = Doc({
      kDescriptor,                                                            // 3
      "<< /Type /Font /Subtype /Type1 /BaseFont /@Helvetica >>",              // 4
      "<< /Type /Font /Subtype /Type1 /BaseFont /@ /FontDescriptor 3 0 R >>",  // 5
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 0 0] /FontMatrix [0.001 0 0 0.001 0 0] "
      "/CharProcs << >> /Encoding << /Differences [] >> /FirstChar 0 /LastChar 0 "
      "/Widths [0] >>",                                                       // 6
      "<< /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold >>",           // 7
      "<< /Type /Font /Subtype /TrueType /BaseFont /Foo >>",                  // 8
      type0 + "/Encoding /Identity-H >>",                                     // 9
      type0 + "/Encoding /Identity-H /DescendantFonts [<< /Subtype /CIDFontType2 >>] >>",  // 10
      type0 + "/Encoding /Identity-H /DescendantFonts [<< /Subtype /Type1 /FontDescriptor 3 0 "
              "R >>] >>",                                                     // 11
      type0 + "/Encoding 5 /DescendantFonts [" + kDescendant + "] >>",        // 12
      type0 + "/Encoding /Identity-H /DescendantFonts [" + kDescendant + "] >>",  // 13
  });
  ASSERT_NE(doc, nullptr);
  // Code 0 means that creation succeeds; for the others the name, subtype and standard columns are
  // never read. A leading @ is dropped from BaseFont, so /@Helvetica gives Helvetica and /@ gives
  // an empty name. Foo is refused where Arial,Bold passes, since neither has a descriptor but only
  // the latter is a standard font. Of the refused Type0 fonts, 9 has no descendant, 10 a
  // descendant without a descriptor, 11 a descendant of subtype Type1, and 12 a number as
  // Encoding.
  const struct {
    int number;
    ASErrorCode code;
    const char* name;
    const char* subtype;
    bool standard;
  } cases[] = {
      {4, 0, "Helvetica", "Type1", true},    {5, 0, "", "Type1", false},
      {6, 0, "(none)", "Type3", false},      {7, 0, "Arial,Bold", "TrueType", true},
      {8, kBadParm, "", "", false},          {9, kBadParm, "", "", false},
      {10, kBadParm, "", "", false},         {11, kBadParm, "", "", false},
      {12, kBadParm, "", "", false},         {13, 0, "X", "Type0", false},
  };
  const CosDoc cos = PDDocGetCosDoc(doc);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    // Taken afresh for each case, because fonts created by earlier cases live until tear-down and
    // keep the list growing.
    const ASInt32 before = ListLength(cos);
    ASErrorCode code = 0;
    // Passing the code pointer makes Font hand back the raised code; without it Font itself
    // expects success and would fail the test for the refused dictionaries.
    PDEFont font = Font(doc, c.number, &code);
    EXPECT_EQ(code, c.code);
    if (c.code) {
      // Nothing of the failed font stays: no cache entry, no object (the descriptor's wrapper
      // included).
      EXPECT_FALSE(PDEObjectCacheLookup(Obj(doc, c.number), nullptr));
      EXPECT_EQ(ListLength(cos), before);
      continue;
    }
    // The accessors below need a font, so a null one ends the test here instead of being passed
    // on.
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(T(PDEFontGetNameAtom(font)), c.name);
    EXPECT_EQ(T(PDEFontGetSubtype(font)), c.subtype);
    EXPECT_EQ(PDEFontIsStandardFont(font) != 0, c.standard);
  }
  // The Type0 font reads its descendant and the descriptor through it.
  PDEFont type0Font = Font(doc, 13);
  ASSERT_NE(type0Font, nullptr);
  EXPECT_EQ(T(PDEFontGetDescendantSubtype(type0Font)), "CIDFontType2");
  // The descriptor is reached through the descendant's 3 0 R, so it must compare equal to object 3
  // itself.
  EXPECT_TRUE(CosObjEqual(PDEFontGetDescriptorCosObj(type0Font), Obj(doc, 3)));
  EXPECT_TRUE(PDEFontUsesTwoByteCodes(type0Font));
  // A Type1 font has no descendant to report. Font checks its own creation and catches what that
  // raises, so the kBadParm seen here comes from the accessor.
  EXPECT_EQ(RaisedBy([&] { PDEFontGetDescendantSubtype(Font(doc, 4)); }), kBadParm);
  // Anything but a font is refused by the checked accessors.
  EXPECT_EQ(RaisedBy([&] { PDEFontGetNameAtom(reinterpret_cast<PDEFont>(doc)); }),
            editing_test::kWrongType);
}

// Asks for the same dictionary by two creation calls and compares the pointers, then reads the
// count, which must match the number of requests.
TEST_F(PDEFontCreationTest, OneDictionaryGivesOneFontWithACountPerRequest) {
  PDDoc doc = Doc({"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"});
  ASSERT_NE(doc, nullptr);
  PDEFont first = Font(doc, 3);
  CosObj dict = Obj(doc, 3);
  PDEFont second = nullptr;
  ASSERT_EQ(RaisedBy([&] { second = PDEFontFromCosObj(&dict); }), 0u);
  // Entered by hand because this request did not go through Font. The same pointer now stands in
  // the list twice, and tear-down releases it twice, once per count.
  fonts_.push_back(second);
  EXPECT_EQ(first, second);
  // One count from Font and one from PDEFontFromCosObj.
  EXPECT_EQ(PDEObjectGetRefCount(&first->header), 2);
  EXPECT_EQ(RaisedBy([] { PDEFontFromCosObj(nullptr); }), kBadParm);
}

// The dictionary names no member fonts, so index 0 is as much out of range as -1 and 1.
TEST_F(PDEFontCreationTest, ComposedFontMembersAreCheckedAgainstTheirCount) {
  PDDoc doc = Doc({"<< /Type /Font /Subtype /ComposedFont /BaseFont /Comp >>"});
  ASSERT_NE(doc, nullptr);
  PDEFont font = Font(doc, 3);
  ASSERT_NE(font, nullptr);
  for (ASInt32 index : {-1, 0, 1}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(RaisedBy([&] { PDEFontGetSubFont(font, index); }), kBadParm);
  }
  // The composed font has a program kind of its own; the attribute test below sees 1 for a Type1
  // font and 3 for a Type0 font with a CIDFontType0 descendant.
  EXPECT_EQ(Attrs(font).programKind, 4);
}

class PDEFontAttrsTest : public FontTest {};

// Reads the record of a simple font with an empty box, of two vertical fonts and of a standard
// font without a descriptor, then reads one of them again into a short buffer.
TEST_F(PDEFontAttrsTest, BoxesDefaultsVerticalShiftAndStandardMetrics) {
  // A format string with one %s, the place of the optional DW2 entry. Another percent sign in this
  // text would be read as a conversion.
  const std::string vertical =
      "<< /Type /Font /Subtype /Type0 /BaseFont /V /Encoding /Identity-V /DescendantFonts [<< "
      "/Type /Font /Subtype /CIDFontType0 /BaseFont /V /FontDescriptor 4 0 R %s "
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> >>] >>";
  // snprintf cuts what does not fit without failing the test at that point, so the buffers must
  // stay larger than the filled-in text; a cut dictionary would only show up later as a broken
  // document.
  char withDW2[512], withoutDW2[512];
  std::snprintf(withDW2, sizeof withDW2, vertical.c_str(), "/DW2 [880 -1000]");
  // With DW2 left out the font falls back to 880 and -1000, the very values the other text spells
  // out, so both fonts can share one set of expectations below.
  std::snprintf(withoutDW2, sizeof withoutDW2, vertical.c_str(), "");
  PDDoc doc = Doc({
      kDescriptor,                                                             // 3
      "<< /Type /FontDescriptor /FontName /V /Flags 4 /FontBBox [-100 -200 900 800] >>",  // 4
      "<< /Type /Font /Subtype /Type1 /BaseFont /X /FontDescriptor 3 0 R >>",  // 5
      withDW2,                                                                 // 6
      withoutDW2,                                                              // 7
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",                // 8
  });
  ASSERT_NE(doc, nullptr);
  const PDEFontAttrsRec flat = Attrs(Font(doc, 5));
  // Record order: left, top, right, bottom.
  EXPECT_EQ(flat.fontBBox[0], 0);
  EXPECT_EQ(flat.fontBBox[1], 1000);
  EXPECT_EQ(flat.fontBBox[2], 1000);
  EXPECT_EQ(flat.fontBBox[3], -500);
  EXPECT_EQ(flat.flags, 32u);
  EXPECT_EQ(T(flat.charSet), "Roman");
  EXPECT_EQ(flat.ascent, 700);
  EXPECT_EQ(flat.xHeight, 450);
  EXPECT_EQ(flat.programKind, 1);
  EXPECT_EQ(flat.reserved, -1);
  EXPECT_EQ(flat.psName, ASAtomNull);
  // A simple font has no CIDSystemInfo, so there is no registry to report.
  EXPECT_EQ(flat.registry, ASAtomNull);
  for (int number : {6, 7}) {
    SCOPED_TRACE(number);
    // The box of a vertical font is moved to its vertical origin: 500 to the left, half the
    // default width of 1000, and 880 down, the first DW2 entry. From [-100 -200 900 800] the left
    // edge is -100 - 500 = -600, the right 900 - 500 = 400, the top 800 - 880 = -80 and the bottom
    // -200 - 880 = -1080.
    const PDEFontAttrsRec v = Attrs(Font(doc, number));
    EXPECT_EQ(v.wMode, 1);
    EXPECT_EQ(v.fontBBox[0], -600);
    EXPECT_EQ(v.fontBBox[1], -80);
    EXPECT_EQ(v.fontBBox[2], 400);
    EXPECT_EQ(v.fontBBox[3], -1080);
    EXPECT_EQ(T(v.cidFontType), "CIDFontType0");
    EXPECT_EQ(T(v.ordering), "Japan1");
    EXPECT_EQ(v.supplement, 2);
    EXPECT_EQ(v.programKind, 3);
  }
  // This dictionary has neither a descriptor nor an Encoding, so flags, box and stem width come
  // from the metrics held for the standard font, and the encoding name stays unset.
  const PDEFontAttrsRec helvetica = Attrs(Font(doc, 8));
  EXPECT_EQ(helvetica.flags, 0x30u);
  EXPECT_EQ(helvetica.fontBBox[0], -166);
  EXPECT_EQ(helvetica.fontBBox[1], 931);
  EXPECT_EQ(helvetica.fontBBox[2], 1000);
  EXPECT_EQ(helvetica.fontBBox[3], -225);
  EXPECT_EQ(helvetica.stemV, 88);
  EXPECT_EQ(T(helvetica.encoding), "(none)");

  // A buffer of 36 bytes takes name, subtype, character set, encoding, flags and box only.
  unsigned char buffer[sizeof(PDEFontAttrsRec)];
  // The fill pattern makes bytes that the call leaves alone recognisable afterwards.
  std::memset(buffer, 0xAB, sizeof buffer);
  ASSERT_EQ(RaisedBy([&] {
              PDEFontGetAttrsRec(Font(doc, 8), reinterpret_cast<PDEFontAttrsRec*>(buffer), 36);
            }),
            0u);
  // The 36 bytes are nine four-byte fields: four names, the flags and the four box edges. They
  // must equal the start of the full record read above.
  EXPECT_EQ(std::memcmp(buffer, &helvetica, 36), 0);
  // Past the given size the pattern must be intact, which shows that the size argument limits the
  // write.
  for (size_t i = 36; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xAB) << i;
}

class PDEFontWidthsTest : public FontTest {};

// Checks single CIDs first and then strings, so a wrong sum can be told from a wrong lookup.
TEST_F(PDEFontWidthsTest, WArraysDefaultWidthsAndVerticalAdvance) {
  // Takes two insertions in this order: the letter that ends the CMap name, H or V, and the
  // contents of the W array. DW is 900 rather than the usual 1000, so a width of 900 proves that
  // the entry was read.
  const std::string type0 = "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-%s "
                            "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X "
                            "/FontDescriptor 3 0 R /DW 900 /W [%s] >>] >>";
  auto make = [&](const char* mode, const char* w) {
    char text[512];
    std::snprintf(text, sizeof text, type0.c_str(), mode, w);
    return std::string(text);
  };
  // Object 4 uses both forms of W: "1 [500 600]" lists widths from CID 1 upward, and "10 12 700"
  // gives one width to a closed range. Object 5 has a range that ends at 65535, the highest CID,
  // where a 16-bit counter stepping past the end would wrap to 0. Object 6 is vertical with an
  // empty W.
  PDDoc doc = Doc({kDescriptor, make("H", "1 [500 600] 10 12 700"), make("H", "65530 65535 500"),
                   make("V", "")});
  ASSERT_NE(doc, nullptr);
  PDEFont font = Font(doc, 4);
  const struct {
    ASUns16 cid;
    ASInt32 width;
  } cids[] = {{1, 500}, {2, 600}, {10, 700}, {11, 700}, {12, 700}, {3, 900}, {13, 900}};
  // CIDs 3 and 13 lie just outside the listed ones and must fall back to DW.
  for (const auto& c : cids) EXPECT_EQ(PDEFontGetCIDWidth(font, c.cid), c.width) << c.cid;
  // The length is given because the text contains zero bytes. The escape \12 is octal, so the last
  // code is CID 10 with width 700, and CID 3 adds the default 900: 2700 in all.
  EXPECT_EQ(Width(font, std::string("\0\1\0\2\0\3\0\12", 8)), 500 + 600 + 900 + 700);
  PDEFont last = Font(doc, 5);
  EXPECT_EQ(PDEFontGetCIDWidth(last, 65535), 500);
  // The CID just below the range must not be caught by it.
  EXPECT_EQ(PDEFontGetCIDWidth(last, 65529), 900);
  // A vertical font advances by DW2's second entry (-1000 by default) per code.
  EXPECT_EQ(Width(Font(doc, 6), std::string("\0\1\0\2", 4)), -2000);
  ASInt16 widths[256];
  // The 256-entry table is indexed by one-byte codes, so a font with two-byte codes is refused.
  EXPECT_EQ(RaisedBy([&] { PDEFontGetCodeWidths(font, widths); }), kBadParm);
}

// Creation does not look at the width entries. They are read at the first request for widths,
// which is why the broken fonts here can be created and then fail later.
TEST_F(PDEFontWidthsTest, SimpleWidthsRangesRoundingAndType3Matrix) {
  const std::string simple = "<< /Type /Font /Subtype /Type1 /BaseFont /X /FontDescriptor 3 0 R ";
  PDDoc doc = Doc({
      kDescriptor,                                                                  // 3
      simple + "/FirstChar 32 /LastChar 31 /Widths [250] >>",                       // 4
      simple + "/FirstChar 256 /LastChar 257 /Widths [250 250] >>",                 // 5
      simple + "/FirstChar 65 /LastChar 67 /Widths [250.4 250.4] >>",               // 6
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 500] /FontMatrix [0.002 0 0 0.002 0 0] "
      "/CharProcs << >> /Encoding << /Differences [65 /a /b] >> /FirstChar 65 /LastChar 66 "
      "/Widths [250 250] >>",                                                       // 7
      simple + ">>",                                                                // 8
  });
  ASSERT_NE(doc, nullptr);
  // Three ways for the entries to be unusable: in 4 LastChar 31 lies below FirstChar 32, in 5 the
  // range 256 to 257 is beyond one-byte codes, and 8 has no Widths, FirstChar or LastChar.
  for (int number : {4, 5, 8}) {
    SCOPED_TRACE(number);
    PDEFont font = Font(doc, number);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(RaisedBy([&] { PDEFontEnsureWidths(font); }), kBadParm);
    // No cache is left behind, so the repaired entries load on the next call.
    EXPECT_EQ(font->widths, nullptr);
  }
  // The same dictionary gives the same font object as in the loop, so this is the font whose first
  // load failed.
  PDEFont repaired = Font(doc, 4);
  // The range becomes 32 to 33, two codes against an array that still holds one width.
  CosDictPut(Obj(doc, 4), A("LastChar"), CosNewInteger(PDDocGetCosDoc(doc), 0, 33));
  ASInt16 widths[256];
  ASSERT_EQ(RaisedBy([&] { PDEFontGetCodeWidths(repaired, widths); }), 0u);
  EXPECT_EQ(widths[32], 250);
  // A Widths entry past the array's end counts 0.
  EXPECT_EQ(widths[33], 0);

  PDEFont rounded = Font(doc, 6);
  // Widths are added before rounding: 250.4 + 250.4 = 500.8 gives 501, where rounding each one
  // first would give 500.
  EXPECT_EQ(Width(rounded, "AB"), 501);
  ASSERT_EQ(RaisedBy([&] { PDEFontGetCodeWidths(rounded, widths); }), 0u);
  // The table holds whole numbers, so here each width is rounded by itself and 250.4 becomes 250.
  EXPECT_EQ(widths[65], 250);
  // Code 67 is inside FirstChar to LastChar, but the array ends after the entry for 66.
  EXPECT_EQ(widths[67], 0);
  // Type3 widths go through the font matrix to thousandths: 250 * 0.002 * 1000 = 500 for each of
  // the two codes.
  EXPECT_EQ(Width(Font(doc, 7), "AB"), 1000);
  // A null string with a length of 1 and, below, a negative length are both refused, although the
  // font's widths are already loaded.
  EXPECT_EQ(RaisedBy([&] { PDEFontGetStringWidth(rounded, nullptr, 1); }), kBadParm);
  const ASUns8 one[1] = {65};
  EXPECT_EQ(RaisedBy([&] { PDEFontGetStringWidth(rounded, one, -1); }), kBadParm);
}

class PDEFontCodesTest : public FontTest {};

// Feeds the same five bytes to fonts with different encodings, so the differences in count and
// offset come from the code lengths each one defines.
TEST_F(PDEFontCodesTest, CountsAndOffsetsThroughTheCMap) {
  const std::string type0 = "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /%s "
                            "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 /BaseFont /X "
                            "/FontDescriptor 3 0 R >>] >>";
  char identity[400], rksj[400];
  std::snprintf(identity, sizeof identity, type0.c_str(), "Identity-H");
  std::snprintf(rksj, sizeof rksj, type0.c_str(), "90ms-RKSJ-H");
  // Codes 00 to 80 take one byte and 8140 to 9FFC two. The CID ranges start at 1 and 200, so code
  // 41 is CID 66 and code 8140 is CID 200, the two keys used in the W array of the font below.
  const char embedded[] =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /E def "
      "2 begincodespacerange <00> <80> <8140> <9FFC> endcodespacerange "
      "1 begincidrange <00> <80> 1 endcidrange 1 begincidrange <8140> <9FFC> 200 endcidrange "
      "endcmap CMapName currentdict /CMap defineresource pop end end";
  // The objects are 3 the descriptor, 4 the Identity-H font, 5 the 90ms-RKSJ-H font, 6
  // Times-Roman, 7 the font with its own CMap and 8 that CMap, which 7 refers to ahead of its
  // place in the list.
  PDDoc doc = Doc({kDescriptor, identity, rksj,
                   "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>",
                   "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding 8 0 R /DescendantFonts "
                   "[<< /Type /Font /Subtype /CIDFontType0 /BaseFont /X /FontDescriptor 3 0 R "
                   "/W [66 [500] 200 [700]] >>] >>",
                   std::string("stream:/Type /CMap /CMapName /E|") + embedded});
  ASSERT_NE(doc, nullptr);
  const ASUns8 bytes[] = {0x41, 0x81, 0x40, 0x42, 0x43};
  // Two bytes per code: 4181 and 4042. The odd byte left at the end is not counted as a code.
  EXPECT_EQ(PDEFontCountCodes(Font(doc, 4), bytes, 5), 2);
  PDEFont sjis = Font(doc, 5);
  // Here 81 opens a two-byte code, so the four bytes split into 41, 8140 and 42.
  EXPECT_EQ(PDEFontCountCodes(sjis, bytes, 4), 3);
  // The index counts codes, not bytes. Index 3 equals the number of codes and answers the end of
  // the text with length 0; index 4 is still within the byte count and answers the same.
  const struct {
    ASInt32 n, offset, length;
  } offsets[] = {{0, 0, 1}, {1, 1, 2}, {2, 3, 1}, {3, 4, 0}, {4, 4, 0}};
  for (const auto& o : offsets) {
    SCOPED_TRACE(o.n);
    ASInt32 length = -1;
    EXPECT_EQ(PDEFontGetCodeOffset(sjis, bytes, 4, o.n, &length), o.offset);
    EXPECT_EQ(length, o.length);
  }
  // Index 5 exceeds the byte count of 4 and is refused rather than held at the end.
  EXPECT_EQ(RaisedBy([&] { PDEFontGetCodeOffset(sjis, bytes, 4, 5, nullptr); }), kBadParm);
  // Starting on the lead byte 81, the next code takes that byte and the 40 after it.
  EXPECT_EQ(PDEFontGetNextCodeLength(sjis, bytes + 1, 3), 2);
  PDEFont times = Font(doc, 6);
  EXPECT_EQ(PDEFontCountCodes(times, bytes, 5), 5);
  // The index may equal the number of codes, and the length pointer may be null when only the
  // offset is wanted.
  EXPECT_EQ(PDEFontGetCodeOffset(times, bytes, 5, 5, nullptr), 5);
  ASAtom names[256];
  EXPECT_TRUE(PDEFontGetGlyphNameAtoms(times, names));
  EXPECT_EQ(T(names[65]), "A");
  // Glyph names by code exist for one-byte encodings; for a Type0 font the answer is false, not a
  // raised error.
  EXPECT_FALSE(PDEFontGetGlyphNameAtoms(sjis, names));
  // An embedded CMap splits the codes of its font the same way, and its CIDs key the widths.
  PDEFont own = Font(doc, 7);
  EXPECT_EQ(PDEFontCountCodes(own, bytes, 4), 3);
  EXPECT_EQ(PDEFontGetCodeOffset(own, bytes, 4, 2, nullptr), 3);
  EXPECT_EQ(PDEFontGetNextCodeLength(own, bytes + 1, 3), 2);
  // Code 41 is CID 66 with width 500, and 8140 is CID 200 with 700. Code 42 is CID 67, which W
  // does not list, so it takes the default 1000 of a font without DW.
  EXPECT_EQ(Width(own, "\x41\x81\x40\x42"), 500 + 700 + 1000);
}

// Converts through a small map that knows only A and B, with B going to a character outside the
// 16-bit range so that one code yields four bytes.
TEST_F(PDEFontCodesTest, CodesToUnicodeThroughToUnicode) {
  const char map[] =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def "
      "/CMapType 2 def 1 begincodespacerange <00> <FF> endcodespacerange "
      "2 beginbfchar <41> <0041> <42> <D83DDE00> endbfchar endcmap "
      "CMapName currentdict /CMap defineresource pop end end";
  // The map must come first, since the font below names it as 3 0 R. Its stream needs no
  // dictionary entries of its own, hence nothing between the colon and the bar.
  PDDoc doc = Doc({std::string("stream:|") + map,
                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 3 0 R >>",
                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  ASSERT_NE(doc, nullptr);
  PDEFont font = Font(doc, 4);
  // Puts both outcomes into one number: the too-small flag, 0 or 1, when the call returns, and the
  // negated error code when it raises.
  auto convert = [&](const char* text, ASInt32 size, std::string* out) {
    // The filler makes bytes that were not written stand out from the zero bytes of UTF-16BE text.
    std::string buffer(static_cast<size_t>(size), '\xEE');
    ASInt32 given = size;
    ASBool small = 0;
    const ASErrorCode code = RaisedBy([&] {
      small = PDEFontCodesToUnicode(font, reinterpret_cast<const ASUns8*>(text),
                                    static_cast<ASInt32>(std::strlen(text)),
                                    reinterpret_cast<ASUns8*>(buffer.data()), &given);
    });
    EXPECT_EQ(given, size);  // the size is never changed
    if (out) *out = buffer;
    return code ? -static_cast<int>(code) : small;
  };
  std::string out;
  EXPECT_EQ(convert("A", 8, &out), 0);
  EXPECT_EQ(out.substr(0, 2), std::string("\0\x41", 2));
  // B becomes the surrogate pair D83D DE00 and A becomes 0041, six of the eight bytes on offer.
  EXPECT_EQ(convert("BA", 8, &out), 0);
  EXPECT_EQ(out.substr(0, 6), std::string("\xD8\x3D\xDE\x00\x00\x41", 6));
  // Too small: the answer says so, the bytes that fit are written.
  EXPECT_EQ(convert("BA", 3, &out), 1);
  EXPECT_EQ(out, "\xD8\x3D\xDE");
  // The map has no entry for C, and the call raises even though C is an ordinary letter of
  // Helvetica.
  EXPECT_EQ(convert("C", 8, nullptr), -static_cast<int>(kBadParm));
  ASInt32 size = 4;
  ASUns8 buffer[4];
  EXPECT_EQ(RaisedBy([&] { PDEFontCodesToUnicode(font, buffer, 1, buffer, nullptr); }), kBadParm);
  // Object 5 is the same Helvetica without a ToUnicode entry, which is refused in the same way.
  EXPECT_EQ(RaisedBy([&] { PDEFontCodesToUnicode(Font(doc, 5), buffer, 1, buffer, &size); }),
            kBadParm);
  // The function-table entry answers the too-small flag as well.
  size = 1;
  const ASUns8 a = 'A';
  // A needs two bytes and one is given, so the flag is true while the size stays at 1.
  EXPECT_TRUE(PDEFontCodesToUnicodeEntry(font, &a, 1, buffer, &size));
  EXPECT_EQ(size, 1);
}

class PDEFontChangesTest : public FontTest {};

// Tries each change on a font whose kind or state forbids it, then makes the one permitted
// attachment and measures before and after switching the font to pending widths.
TEST_F(PDEFontChangesTest, RefusedChanges) {
  const std::string type0 = "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
                            "/DescendantFonts [" + std::string(kDescendant) + "] >>";
  PDDoc doc = Doc({kDescriptor,
                   "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /Encoding /WinAnsiEncoding "
                   ">>",
                   type0, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  ASSERT_NE(doc, nullptr);
  PDEFont simple = Font(doc, 4);
  PDESysEncoding identity = nullptr;
  ASSERT_EQ(RaisedBy([&] { identity = PDESysEncodingNewFromCMapName(A("Identity-H")); }), 0u);
  // The encoding was made from a CMap name, which describes multi-byte codes and so cannot serve a
  // simple TrueType font.
  EXPECT_EQ(RaisedBy([&] { PDEFontSetEncodingObj(simple, identity); }), kBadParm);
  PDERelease(identity);
  // In a Type0 font the descriptor belongs to the descendant, so setting one on the font itself is
  // refused.
  EXPECT_EQ(RaisedBy([&] { PDEFontSetDescriptor(Font(doc, 5), Obj(doc, 3)); }), kBadParm);
  // Created with its widths marked as not yet written; in this state the font takes neither a new
  // descriptor nor, further down, a system font.
  PDEFont pending = Font(doc, 6, nullptr, kPDEFontFromDict | kPDEFontWidthsPending);
  EXPECT_EQ(RaisedBy([&] { PDEFontSetDescriptor(pending, Obj(doc, 3)); }), kBadParm);
  PDESysFont sys = NewSysFont("DejaVuSans");
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(RaisedBy([&] { PDEFontAttachSysFont(pending, sys); }), kBadParm);
  // A font read from a document takes a system font once.
  EXPECT_EQ(RaisedBy([&] { PDEFontAttachSysFont(simple, sys); }), 0u);
  EXPECT_EQ(PDEFontGetSysFont(simple, kPDESysFontAnyKind), sys);
  // Asking for a kind other than that of the attached font gives null instead of the font.
  EXPECT_EQ(PDEFontGetSysFont(simple, PDESysFontGetKind(sys) + 1), nullptr);
  EXPECT_EQ(RaisedBy([&] { PDEFontAttachSysFont(simple, sys); }), kBadParm);
  // The attached font's descriptor was made from the system font.
  EXPECT_EQ(CosObjGetType(PDEFontGetDescriptorCosObj(simple)), CosDict);
  // While its widths are not written the font measures through the engine's instance.
  EXPECT_EQ(Width(simple, "A "), 667 + 278);  // Arial stands for Helvetica
  // Set directly on the record to switch the source of the widths. The same text then measures 684
  // + 318 = 1002 in DejaVuSans instead of 667 + 278 = 945.
  simple->flags |= kPDEFontWidthsPending;
  EXPECT_EQ(Width(simple, "A "), 684 + 318);
  simple->flags &= ~kPDEFontWidthsPending;
  PDERelease(sys);
}

// Copies fonts into a second document, then changes the encoding of the original and looks for the
// change in both dictionaries.
TEST_F(PDEFontChangesTest, CopiesForOtherDocumentsAndEncodingChangesReachThem) {
  PDDoc doc = Doc({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Name /F1 "
                   "/Encoding /WinAnsiEncoding >>",
                   "<< /Type /Font /Subtype /Type3 /Name /T3 /FontBBox [0 0 1 1] "
                   "/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >> /Encoding << >> >>",
                   "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"});
  ASSERT_NE(doc, nullptr);
  PDDoc other = NewDoc();
  ASSERT_NE(other, nullptr);
  const CosDoc target = PDDocGetCosDoc(other);
  PDEFont font = Font(doc, 3);
  CosObj first = CosNewNull(), second = CosNewNull();
  ASSERT_EQ(RaisedBy([&] {
              first = PDEObjectGetCosObjForDoc(&font->header, target);
              // The second request must find the copy made by the first instead of adding another
              // dictionary to the target.
              second = PDEObjectGetCosObjForDoc(&font->header, target);
            }),
            0u);
  EXPECT_TRUE(CosObjEqual(first, second));
  EXPECT_FALSE(CosObjEqual(first, Obj(doc, 3)));
  // The Name entry is left out of the copy of a Type1 font, while the Type3 copy further down
  // keeps it.
  EXPECT_EQ(CosObjGetType(CosDictGet(first, A("Name"))), CosNull);
  EXPECT_EQ(T(CosNameValue(CosDictGet(first, A("BaseFont")))), "Helvetica");
  // A font with writes pending records the codes used in the other document too.
  PDEFont pending = Font(doc, 5, nullptr, kPDEFontFromDict | kPDEFontWidthsPending);
  EXPECT_EQ(PDEDocFontUsageFind(target, pending), nullptr);
  // Called for its effect only: the lookup before it finds no usage record for the target
  // document, and the one after it does.
  PDEObjectGetCosObjForDoc(&pending->header, target);
  EXPECT_NE(PDEDocFontUsageFind(target, pending), nullptr);
  // This font was copied too but has no writes pending, so no usage record was made for it.
  EXPECT_EQ(PDEDocFontUsageFind(target, font), nullptr);
  PDEFont type3 = Font(doc, 4);
  CosObj type3Copy = PDEObjectGetCosObjForDoc(&type3->header, target);
  EXPECT_EQ(T(CosNameValue(CosDictGet(type3Copy, A("Name")))), "T3");

  PDESysEncoding mac = PDESysEncodingNewFromNames(A("MacRomanEncoding"), nullptr);
  ASSERT_EQ(RaisedBy([&] { PDEFontSetEncodingObj(font, mac); }), 0u);
  PDERelease(mac);
  // The original and its earlier copy must both show the new encoding, although only the font
  // object was told of the change.
  for (CosObj dict : {Obj(doc, 3), first}) {
    CosObj encoding = CosDictGet(dict, A("Encoding"));
    ASSERT_EQ(CosObjGetType(encoding), CosName);
    EXPECT_EQ(T(CosNameValue(encoding)), "MacRomanEncoding");
  }
  ASAtom names[256];
  ASSERT_TRUE(PDEFontGetGlyphNameAtoms(font, names));
  // Code 219 is currency in MacRomanEncoding but Ucircumflex in WinAnsiEncoding, so this also
  // shows that the glyph names follow the change.
  EXPECT_EQ(T(names[219]), "currency");
}

TEST_F(PDEFontChangesTest, DumpPassesALongNameWhole) {
  // Longer than a common 256-byte text buffer, so a fixed buffer of that size would cut the line.
  const std::string name(300, 'N');
  PDDoc doc = Doc({kDescriptor, "<< /Type /Font /Subtype /Type1 /BaseFont /" + name +
                                    " /FontDescriptor 3 0 R >>"});
  ASSERT_NE(doc, nullptr);
  std::vector<std::string> lines;
  ASSERT_EQ(RaisedBy([&] {
              PDEObjectDump(&Font(doc, 4)->header, 1,
                            [](PDEObject, char* text, void* data) -> ASBool {
                              // The text is copied into a string, so the collected lines do not
                              // depend on the dump's own buffer after the callback returns.
                              static_cast<std::vector<std::string>*>(data)->push_back(text);
                              return 1;
                            },
                            &lines);
            }),
            0u);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), name + ", Type1");
}

}  // namespace
}  // namespace pdefont_test
