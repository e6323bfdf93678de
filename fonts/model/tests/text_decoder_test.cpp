// Text decoders: simple and Type 0 reading through every slot, the font number check, and the
// encoding table held while callers hold the decoder.
#include <string>
#include <vector>

#include "fonts/model/pd_text_decoder.h"
#include "fonts/model/tests/font_test_env.h"

namespace {

// `objects`, then 14 simple fonts whose "A" is `width` units wide, for CycleFonts.
std::vector<std::string> WithPlainFonts(std::vector<std::string> objects, int width) {
  // Each font covers the single code 65. `Open` numbers its objects from 10, so the plain fonts
  // follow the given ones: with two objects before them they are 12 to 25, with one they are 11 to
  // 24. Callers of CycleFonts must pass that first number.
  for (int i = 0; i < 14; ++i)
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Plain" + std::to_string(i) +
                      " /FirstChar 65 /LastChar 65 /Widths [" + std::to_string(width) + "] >>");
  return objects;
}

class TextDecoderTest : public FontDocTest {
 protected:
  // The units of the first code of `text` through the font's decoder; -1 when that raised.
  ASInt32 WidthUnits(PDFont font, const ASUns8* text, ASInt32 length) {
    // The reading calls advance the pointer and count they are given, so `at` and `left` are
    // copies and the caller can pass the same text again. The decoder is acquired and released
    // within the one call, which leaves only the cache holding it afterwards.
    ASInt32 units = -1;
    EXPECT_EQ(RaisedBy([&] {
                PDFontTextDecoder* d = PDFontAcquireTextDecoder(font);
                const ASUns8* at = text;
                ASInt32 left = length;
                units = PDTextDecoderWidthUnits(d, &at, &left);
                PDFontReleaseTextDecoder(d);
              }),
              0u);
    return units;
  }
  // Uses the 14 fonts from object `first` on three times each: more than the decoder cache keeps,
  // so a font used less often is recycled.
  void CycleFonts(PDDoc doc, ASInt32 first) {
    // Each font gets its three uses in a row before the next one starts. A failed ASSERT leaves
    // only this helper, so the calling test still runs on to its own checks.
    for (ASInt32 i = 0; i < 14; ++i) {
      PDFont simple = AcquireOk(doc, first + i);
      for (int use = 0; use < 3; ++use)
        ASSERT_EQ(RaisedBy([&] { PDFontReleaseTextDecoder(PDFontAcquireTextDecoder(simple)); }),
                  0u);
    }
  }
};

// ASFixed has 16 fraction bits, so 65536 is 1.0: a width of 600 units, 0.6 em, is held as 39322
// and comes back as about 0.600006. Comparisons through this therefore need a tolerance.
double Em(ASFixed w) { return w / 65536.0; }

// The descendant is fixed as object 11, so the CID font has to be the second body given to `Open`,
// right after this one.
std::string Type0(const std::string& encoding) {
  return "<< /Type /Font /Subtype /Type0 /BaseFont /Cid /Encoding " + encoding +
         " /DescendantFonts [11 0 R] >>";
}
// /W gives CID 3 a width of 250, and any other CID falls back to the /DW of 1000. Tests can tell a
// looked-up width from the default by reading codes 3 and 5.
const std::string kCidFont =
    "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Cid /CIDSystemInfo << /Registry (Adobe) "
    "/Ordering (Identity) /Supplement 0 >> /DW 1000 /W [3 [250]] >>";

TEST_F(TextDecoderTest, SimpleFontReadsOneByteAtATime) {
  PDDoc doc =
      Open({"<< /Type /Font /Subtype /Type1 /BaseFont /Plain /FirstChar 65 /LastChar 66 "
            "/Widths [600 700] >>"});
  ASSERT_TRUE(doc);
  PDFont f = AcquireOk(doc, 10);
  PDFontTextDecoder* d = nullptr;
  ASSERT_EQ(RaisedBy([&] { d = PDFontAcquireTextDecoder(f); }), 0u);
  const ASUns8 text[] = {'A', 'B'};
  const ASUns8* at = text;
  ASInt32 left = 2;
  // Every read moves `at` on and lowers `left` by the bytes it used, so the second call here reads
  // "B" with nothing set up in between.
  EXPECT_NEAR(Em(PDTextDecoderWidth(d, &at, &left)), 0.6, 1e-4);
  EXPECT_EQ(left, 1);
  EXPECT_NEAR(Em(PDTextDecoderWidth(d, &at, &left)), 0.7, 1e-4);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(at, text + 2);
  // Nothing left: nothing read, width 0.
  EXPECT_EQ(PDTextDecoderWidth(d, &at, &left), 0);
  EXPECT_EQ(at, text + 2);

  at = text;
  left = 2;
  EXPECT_EQ(PDTextDecoderWidthUnits(d, &at, &left), 600);
  EXPECT_EQ(PDTextDecoderWidthUnits(d, &at, &left), 700);
  at = text;
  left = 2;
  // 0.6 * 65536 is 39321.6, rounded to 0x999A, and 0.7 * 65536 is 45875.2, rounded to 0xB333. The
  // float results must match these rounded values: plain 0.6f is too far away for EXPECT_FLOAT_EQ.
  EXPECT_FLOAT_EQ(PDTextDecoderWidthFloat(d, &at, &left), static_cast<float>(Em(0x999A)));
  EXPECT_FLOAT_EQ(PDTextDecoderHorizontalWidthFloat(d, &at, &left), ASFixedToFloat(0xB333));
  at = text;
  left = 2;
  ASFixed advance = 0;
  // Starting at 1,1 shows that the call itself writes the zero origin of a simple font.
  ASFixedPoint origin{1, 1};
  PDTextDecoderAdvanceAndOrigin(d, &at, &left, &advance, &origin);
  EXPECT_NEAR(Em(advance), 0.6, 1e-4);
  EXPECT_EQ(origin.h, 0);
  EXPECT_EQ(origin.v, 0);
  float fa = 0;
  ASRealPoint fo{1, 1};
  // The text is not rewound after the fixed-point call, so this one reads "B" and expects 0.7.
  PDTextDecoderAdvanceAndOriginFloat(d, &at, &left, &fa, &fo);
  EXPECT_NEAR(fa, 0.7, 1e-4);
  EXPECT_EQ(fo.h, 0.f);
  PDFontReleaseTextDecoder(d);
}

TEST_F(TextDecoderTest, TypeZeroHorizontalWidths) {
  PDDoc doc = Open({Type0("/Identity-H"), kCidFont});
  ASSERT_TRUE(doc);
  PDFont f = AcquireOk(doc, 10);
  PDFontTextDecoder* d = nullptr;
  ASSERT_EQ(RaisedBy([&] { d = PDFontAcquireTextDecoder(f); }), 0u);
  // Identity-H takes two bytes per code and uses the code as the CID: 0,3 is CID 3 with width 250,
  // and 0,5 is CID 5 with the default 1000.
  const ASUns8 text[] = {0, 3, 0, 5};
  const ASUns8* at = text;
  ASInt32 left = 4;
  EXPECT_NEAR(Em(PDTextDecoderWidth(d, &at, &left)), 0.25, 1e-4);
  EXPECT_EQ(left, 2);
  EXPECT_NEAR(Em(PDTextDecoderWidth(d, &at, &left)), 1.0, 1e-4);
  EXPECT_EQ(left, 0);
  at = text;
  left = 4;
  EXPECT_EQ(PDTextDecoderWidthUnits(d, &at, &left), 250);
  EXPECT_EQ(PDTextDecoderWidthUnits(d, &at, &left), 1000);
  PDFontReleaseTextDecoder(d);
}

// Pages that go through more fonts than the decoder cache keeps recycle decoders; a CID font's
// width tables outlive its decoder, and a reload (widths rewritten) makes them read again.
TEST_F(TextDecoderTest, CIDWidthTablesOutliveRecycledDecodersUntilAReload) {
  PDDoc doc = Open(WithPlainFonts({Type0("/Identity-H"), kCidFont}, 600));
  ASSERT_TRUE(doc);
  PDFont type0 = AcquireOk(doc, 10);
  const ASUns8 text[] = {0, 3};
  auto width = [&] { return WidthUnits(type0, text, 2); };
  auto tables = [&] {
    // For a Type 0 font `metrics` is a table of descendants, and the entry's own `metrics` is the
    // pointer whose identity is compared before and after recycling.
    const auto* table = static_cast<PDFontDescendantTable*>(PDFontGetTextDecoder(type0)->metrics);
    return table->entries[0].metrics;
  };
  // Fonts used more often than the Type 0 font stay while it is recycled.
  auto cycleOtherFonts = [&] { CycleFonts(doc, 12); };
  // The cache's first slot is never recycled: another font takes it.
  ASSERT_EQ(RaisedBy([&] { PDFontGetTextDecoder(AcquireOk(doc, 12)); }), 0u);
  EXPECT_EQ(width(), 250);
  const void* first = tables();
  // Only two requests for the Type 0 decoder come before this, one by width() and one by tables(),
  // fewer than the three that CycleFonts gives each plain font. Adding more would keep the decoder
  // from being the one recycled.
  cycleOtherFonts();
  EXPECT_LT(type0->decoderSlot, 0) << "the cache recycled the Type 0 font's decoder";
  EXPECT_EQ(width(), 250);
  // A negative slot meant the decoder was gone, so width() had to make another. The same pointer
  // shows that it took over the tables kept from before instead of reading /W again.
  EXPECT_EQ(tables(), first);

  CosDoc cos = PDDocGetCosDoc(doc);
  // Builds /W [3 [500]], which replaces the 250 of CID 3. The entry belongs to the descendant's
  // dictionary, while the reload is asked of the Type 0 font, so the reload has to reach the
  // descendant too.
  CosObj w = CosNewArray(cos, 0, 2);
  CosObj run = CosNewArray(cos, 0, 1);
  CosArrayPut(run, 0, CosNewInteger(cos, 0, 500));
  CosArrayPut(w, 0, CosNewInteger(cos, 0, 3));
  CosArrayPut(w, 1, run);
  CosDictPut(type0->descendants[0]->fontDict, ASAtomFromString("W"), w);
  ASSERT_EQ(RaisedBy([&] { PDFontReload(type0); }), 0u);
  EXPECT_EQ(width(), 500);
  cycleOtherFonts();
  EXPECT_EQ(width(), 500);
}

// A simple font's widths outlive its recycled decoders the same way: a decoder made again reads
// the kept widths, not the dictionary, until a reload.
TEST_F(TextDecoderTest, SimpleWidthsOutliveRecycledDecodersUntilAReload) {
  PDDoc doc = Open(WithPlainFonts({"<< /Type /Font /Subtype /Type1 /BaseFont /Kept /FirstChar 65 "
                                   "/LastChar 65 /Widths [600] >>"},
                                  500));
  ASSERT_TRUE(doc);
  PDFont kept = AcquireOk(doc, 10);
  const ASUns8 text[] = {'A'};
  auto width = [&] { return WidthUnits(kept, text, 1); };
  auto cycleOtherFonts = [&] { CycleFonts(doc, 11); };
  // As in the CID test, another font takes the first slot before the font under test asks for a
  // decoder. Otherwise that font would sit in the slot that is never recycled.
  ASSERT_EQ(RaisedBy([&] { PDFontGetTextDecoder(AcquireOk(doc, 11)); }), 0u);
  EXPECT_EQ(width(), 600);
  // Changed behind the font's back: a decoder rebuilt from the kept widths still answers 600.
  CosObj widths = CosDictGet(kept->fontDict, ASAtomFromString("Widths"));
  // This changes the array inside the font's own dictionary without telling the font. From here
  // the dictionary says 700 and the kept widths 600, so each later answer shows which of the two
  // was read.
  CosArrayPut(widths, 0, CosNewInteger(PDDocGetCosDoc(doc), 0, 700));
  cycleOtherFonts();
  EXPECT_LT(kept->decoderSlot, 0) << "the cache recycled the font's decoder";
  EXPECT_EQ(width(), 600);
  ASSERT_EQ(RaisedBy([&] { PDFontReload(kept); }), 0u);
  EXPECT_EQ(width(), 700);
  cycleOtherFonts();
  EXPECT_EQ(width(), 700);
}

// The CID font has no /DW2, so the PDF defaults apply: an advance of -1000 and an origin height of
// 880. The origin's horizontal part is half the glyph width, 250 / 2 = 125 units or 0.125 em.
TEST_F(TextDecoderTest, TypeZeroVerticalAdvanceAndOrigin) {
  PDDoc doc = Open({Type0("/Identity-V"), kCidFont});
  ASSERT_TRUE(doc);
  PDFont f = AcquireOk(doc, 10);
  PDFontTextDecoder* d = nullptr;
  ASSERT_EQ(RaisedBy([&] { d = PDFontAcquireTextDecoder(f); }), 0u);
  const ASUns8 cid3[] = {0, 3};
  const ASUns8* at = cid3;
  ASInt32 left = 2;
  EXPECT_NEAR(Em(PDTextDecoderWidth(d, &at, &left)), -1.0, 1e-4);
  at = cid3;
  left = 2;
  // The horizontal width ignores the writing mode: the same code that advances by -1.0 in vertical
  // text still answers 0.25 here.
  EXPECT_NEAR(PDTextDecoderHorizontalWidthFloat(d, &at, &left), 0.25, 1e-4);
  at = cid3;
  left = 2;
  ASFixed advance = 0;
  ASFixedPoint origin{};
  PDTextDecoderAdvanceAndOrigin(d, &at, &left, &advance, &origin);
  EXPECT_NEAR(Em(advance), -1.0, 1e-4);
  EXPECT_NEAR(Em(origin.h), 0.125, 1e-4);
  EXPECT_NEAR(Em(origin.v), 0.88, 1e-4);
  at = cid3;
  left = 2;
  float fa = 0;
  ASRealPoint fo{};
  PDTextDecoderAdvanceAndOriginFloat(d, &at, &left, &fa, &fo);
  EXPECT_NEAR(fo.h, 0.125, 1e-4);
  EXPECT_NEAR(fo.v, 0.88, 1e-4);
  EXPECT_EQ(left, 0);
  PDFontReleaseTextDecoder(d);
}

TEST_F(TextDecoderTest, FontNumberBeyondTheDescendantsIsCorrupt) {
  // `1 usefont` sends the range to the descendant with index 1, but the font has only index 0. The
  // CMap itself is readable, so acquiring the decoder succeeds and the error is raised when a code
  // is read.
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def\n"
      "/CMapName /Second-H def /CMapType 1 def\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "1 usefont\n1 begincidrange <0000> <FFFF> 0 endcidrange\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end";
  PDDoc doc = Open({Type0("12 0 R"), kCidFont,
                    "stream:/Type /CMap /CMapName /Second-H /CIDSystemInfo << /Registry (Adobe) "
                    "/Ordering (Identity) /Supplement 0 >>|" +
                        cmap});
  ASSERT_TRUE(doc);
  PDFont f = AcquireOk(doc, 10);
  PDFontTextDecoder* d = nullptr;
  ASSERT_EQ(RaisedBy([&] { d = PDFontAcquireTextDecoder(f); }), 0u);
  const ASUns8 text[] = {0, 3};
  const ASUns8* at = text;
  ASInt32 left = 2;
  EXPECT_EQ(RaisedBy([&] { PDTextDecoderWidth(d, &at, &left); }), 0x2003003Cu);
  // The raise left the lambda but not the hold taken by the acquire, so the decoder is still
  // released here.
  PDFontReleaseTextDecoder(d);
}

TEST_F(TextDecoderTest, EncodingTableHeldUntilTheLastCallerReleases) {
  PDDoc doc =
      Open({"<< /Type /Font /Subtype /Type1 /BaseFont /Plain /Encoding << /Differences "
            "[65 /B] >> /FirstChar 65 /LastChar 66 /Widths [600 700] >>"});
  ASSERT_TRUE(doc);
  PDFont f = AcquireOk(doc, 10);
  PDFontTextDecoder* first = nullptr;
  PDFontTextDecoder* second = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              first = PDFontAcquireTextDecoder(f);
              second = PDFontAcquireTextDecoder(f);
            }),
            0u);
  ASSERT_EQ(first, second);
  PDFontEncodingTable* table = first->table;
  ASSERT_NE(table, nullptr);
  // Taken while both callers hold the decoder. The decoder counts as one user of the table however
  // many callers it has: the first release leaves this number alone and the last lowers it by one.
  const ASUns16 held = table->useCount;
  // Three holds: the two callers and the cache. After both releases the cache's own hold remains,
  // which is the 1 checked below.
  EXPECT_EQ(first->useCount, 3);
  PDFontReleaseTextDecoder(first);
  EXPECT_EQ(first->table, table);
  EXPECT_EQ(table->useCount, held);
  PDFontReleaseTextDecoder(second);
  EXPECT_EQ(first->table, nullptr);
  EXPECT_EQ(table->useCount, held - 1);
  EXPECT_EQ(first->useCount, 1);
  // The cache still holds the decoder: the same one comes back, with its metrics.
  EXPECT_EQ(PDFontGetTextDecoder(f), first);
  EXPECT_NE(first->metrics, nullptr);
}

TEST_F(TextDecoderTest, DecoderTablesAreTheTwoOperationTables) {
  PDDoc doc = Open(
      {Type0("/Identity-H"), kCidFont, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  ASSERT_TRUE(doc);
  PDFont simple = AcquireOk(doc, 12);
  PDFont type0 = AcquireOk(doc, 10);
  PDFontTextDecoder* a = nullptr;
  PDFontTextDecoder* b = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              // PDFontGetTextDecoder is used without a matching release, unlike
              // PDFontAcquireTextDecoder, whose callers must give the decoder back.
              a = PDFontGetTextDecoder(simple);
              b = PDFontGetTextDecoder(type0);
            }),
            0u);
  EXPECT_EQ(a->procs, PDTextDecoderSimpleProcs());
  EXPECT_EQ(b->procs, PDTextDecoderType0Procs());
  const auto* table = static_cast<PDFontDescendantTable*>(b->metrics);
  ASSERT_EQ(table->count, 1);
  // The descendant is a CID font, so its entry is not marked simple.
  EXPECT_EQ(table->entries[0].simple, 0);
  // Published at CoreTool 44.
  EXPECT_EQ(PDFontCoreToolEntry(44), ASFuncTableProcOf(&PDFontAcquireTextDecoder));
}

}  // namespace
