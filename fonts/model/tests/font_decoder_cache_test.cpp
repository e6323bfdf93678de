// The document's decoder cache: hits while a font's identity holds, at most a dozen entries,
// recycling of the least scored entry only the cache holds.
#include <vector>

#include "fonts/model/pd_font_helpers.h"
#include "fonts/model/tests/font_test_env.h"

namespace {

int gReleased = 0;
void CountRelease(PDFontTextDecoder* d) {
  --d->useCount;
  ++gReleased;
}
const PDFontTextDecoderProcs kProcs = {{}, CountRelease};

using FontDecoderCacheTest = FontDocTest;

TEST_F(FontDecoderCacheTest, EntriesAreFoundRecycledAndReleased) {
  std::vector<std::string> bodies;
  for (int i = 0; i < 14; ++i)
    bodies.push_back(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  PDDoc doc = Open(bodies);
  ASSERT_TRUE(doc);
  gReleased = 0;
  ASArray*& cache = Res(doc)->decoderCache;
  std::vector<PDFont> fonts;
  for (int i = 0; i < 14; ++i) fonts.push_back(AcquireOk(doc, 10 + i));
  for (int i = 0; i < 12; ++i) {
    PDFontTextDecoder* d = nullptr;
    ASSERT_EQ(RaisedBy([&] { d = DocDecoderCacheNew(&cache, fonts[i]); }), 0u);
    d->procs = &kProcs;
    EXPECT_EQ(fonts[i]->decoderSlot, i);
    EXPECT_EQ(d->useCount, 1);
  }
  // Hits raise the score; a font whose encoding changed misses.
  for (int i = 0; i < 12; ++i) {
    if (i == 5) continue;
    ASSERT_EQ(DocDecoderCacheFind(fonts[i], cache), ASPtrArrayGet(cache, i));
  }
  fonts[11]->encodingIndex = 3;
  EXPECT_EQ(DocDecoderCacheFind(fonts[11], cache), nullptr);
  fonts[11]->encodingIndex = 2;
  // Twelve held: the thirteenth recycles entry 5, the least scored.
  PDFontTextDecoder* recycled = DocDecoderCacheNew(&cache, fonts[12]);
  EXPECT_EQ(recycled, ASPtrArrayGet(cache, 5));
  EXPECT_EQ(fonts[5]->decoderSlot, -1);
  EXPECT_EQ(fonts[12]->decoderSlot, 5);
  EXPECT_EQ(gReleased, 1);
  EXPECT_EQ(cache->count, 12u);
  recycled->procs = &kProcs;
  // Every entry held by a caller too: a new one is added.
  for (ASUns32 i = 0; i < cache->count; ++i)
    ++static_cast<PDFontTextDecoder*>(ASPtrArrayGet(cache, i))->useCount;
  DocDecoderCacheNew(&cache, fonts[13])->procs = &kProcs;
  EXPECT_EQ(cache->count, 13u);
  for (ASUns32 i = 0; i + 1 < cache->count; ++i)
    --static_cast<PDFontTextDecoder*>(ASPtrArrayGet(cache, i))->useCount;
  DocDecoderCacheDestroy(cache);
  cache = nullptr;
  EXPECT_EQ(gReleased, 1 + 13);
}

}  // namespace
