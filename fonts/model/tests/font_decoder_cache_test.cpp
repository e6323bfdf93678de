// The document's decoder cache: hits while a font's identity holds, at most a dozen entries,
// recycling of the least scored entry only the cache holds, and its purge under memory pressure
// and page insertion's trim.
#include <vector>

#include "fonts/model/pd_font_cache_purges.h"
#include "fonts/model/pd_font_helpers.h"
#include "fonts/model/pd_text_decoder.h"
#include "postscript/port/doc_resources.h"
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

TEST_F(FontDecoderCacheTest, PurgesFreeWhatOnlyTheCacheHoldsFromTheEnd) {
  const std::string body =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  PDDoc doc = Open({body, body, body, body});
  ASSERT_TRUE(doc);
  DocResourcesRec* resources = Res(doc);
  ASArray*& cache = resources->decoderCache;
  std::vector<PDFont> fonts;
  for (int i = 0; i < 4; ++i) fonts.push_back(AcquireOk(doc, 10 + i));
  // 36 bytes counted a decoder: 72 frees the last two, 100 goes on past the held one.
  const struct {
    ASSize asked;
    ASUns32 left;
    int released;
  } cases[] = {{72, 2, 2}, {100, 1, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    gReleased = 0;
    const ASInt32 uses[4] = {1, 2, 1, 0};
    for (int i = 0; i < 4; ++i) {
      PDFontTextDecoder* d = DocDecoderCacheNew(&cache, fonts[i]);
      d->procs = &kProcs;
      d->useCount = uses[i];
    }
    auto* held = static_cast<PDFontTextDecoder*>(ASPtrArrayGet(cache, 1));
    EXPECT_EQ(CachedObjectsPurge(c.asked, resources), 1);
    EXPECT_EQ(cache->count, c.left);
    EXPECT_EQ(gReleased, c.released);
    EXPECT_EQ(fonts[3]->decoderSlot, -1);
    EXPECT_EQ(DocDecoderCacheFind(fonts[2], cache), nullptr);
    if (c.left == 2) {
      // The walk stopped before the held decoder: it still answers for its font.
      EXPECT_EQ(DocDecoderCacheFind(fonts[1], cache), held);
      EXPECT_EQ(DocDecoderCacheFind(fonts[0], cache), ASPtrArrayGet(cache, 0));
    } else {
      // The held one moved to the front and lost its identity: its font builds anew.
      EXPECT_EQ(ASPtrArrayGet(cache, 0), held);
      EXPECT_EQ(fonts[0]->decoderSlot, -1);
      EXPECT_EQ(fonts[1]->decoderSlot, 0);
      EXPECT_EQ(held->encodingIndex, -1);
      EXPECT_EQ(held->name, 0u);
      EXPECT_EQ(DocDecoderCacheFind(fonts[1], cache), nullptr);
    }
    for (ASUns32 i = 0; i < cache->count; ++i)
      static_cast<PDFontTextDecoder*>(ASPtrArrayGet(cache, i))->useCount = 1;
    DocDecoderCacheDestroy(cache);
    cache = nullptr;
  }
  // Nothing but held decoders: nothing freed.
  PDFontTextDecoder* busy = DocDecoderCacheNew(&cache, fonts[0]);
  busy->procs = &kProcs;
  busy->useCount = 3;
  EXPECT_EQ(CachedObjectsPurge(1000, resources), 0);
  EXPECT_EQ(cache->count, 1u);
  EXPECT_EQ(CachedObjectsPurge(10, nullptr), 0);
  busy->useCount = 1;
}

TEST_F(FontDecoderCacheTest, TheRecordsTrimReachesRealDecodersAndTheyAreBuiltAgain) {
  PDDoc doc = Open({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  ASSERT_TRUE(doc);
  PDFont font = AcquireOk(doc, 10);
  ASFixed before = 0;
  ASSERT_EQ(RaisedBy([&] {
              PDFontTextDecoder* d = PDFontAcquireTextDecoder(font);
              const ASUns8 text[] = "A";
              const ASUns8* cursor = text;
              ASInt32 remaining = 1;
              before = PDTextDecoderWidth(d, &cursor, &remaining);
              // Held by this caller, a trim leaves it in place.
              DocResourcesRecTrim(0x7FFF, Res(doc));
              EXPECT_EQ(Res(doc)->decoderCache->count, 1u);
              PDFontReleaseTextDecoder(d);
            }),
            0u);
  EXPECT_GT(before, 0);
  // Only the cache holds it now: the trim frees it, and the next use builds it again.
  DocResourcesRecTrim(0x7FFF, Res(doc));
  EXPECT_EQ(Res(doc)->decoderCache->count, 0u);
  EXPECT_EQ(font->decoderSlot, -1);
  ASSERT_EQ(RaisedBy([&] {
              PDFontTextDecoder* d = PDFontAcquireTextDecoder(font);
              const ASUns8 text[] = "A";
              const ASUns8* cursor = text;
              ASInt32 remaining = 1;
              EXPECT_EQ(PDTextDecoderWidth(d, &cursor, &remaining), before);
              PDFontReleaseTextDecoder(d);
            }),
            0u);
}

}  // namespace
