// The document's cache of text decoders: at most a dozen kept, the least scored one that only the
// cache holds recycled first; its memory purge.
#include <cstring>

#include "fonts/model/pd_font_helpers.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

// Finds, creates and recycles text decoders in a pointer array whose index each font remembers in
// decoderSlot. A lookup is therefore one array access plus a check that the entry still describes
// the font. Every hit raises the entry's score, and creation reuses the lowest-scored entry whose
// useCount is 1, the cache's own hold. Purging removes entries, so it must renumber the
// decoderSlot of the fonts behind them.
constexpr ASUns32 kKeepAtMost = 11;
constexpr ASInt32 kScoreStep = 10;
constexpr ASInt32 kScoreCap = 32757;

PDFontTextDecoder* At(ASArray* cache, ASUns32 i) {
  return static_cast<PDFontTextDecoder*>(ASPtrArrayGet(cache, i));
}

void Release(PDFontTextDecoder* d) {
  if (d->procs && d->procs->ReleaseDecoder) d->procs->ReleaseDecoder(d);
}

}  // namespace

PDFontTextDecoder* DocDecoderCacheFind(PDFont font, ASArray* cache) {
  if (!cache || font->decoderSlot < 0) return nullptr;
  PDFontTextDecoder* d = At(cache, static_cast<ASUns32>(font->decoderSlot));
  // The slot may since have been recycled or blanked by a purge, or the font renamed or
  // re-encoded, so the entry must still match on each field.
  if (!d || d->font != font || d->name != font->name || d->subtype != font->subtype ||
      d->encodingIndex != font->encodingIndex)
    return nullptr;
  // Scores move in tens: 32750 still rises to 32760 and then stays there.
  if (d->score < kScoreCap) d->score += kScoreStep;
  return d;
}

PDFontTextDecoder* DocDecoderCacheNew(ASArray** cache, PDFont font) {
  if (!*cache) *cache = ASPtrArrayNew(sizeof(PDFontTextDecoder), 0);
  ASArray* c = *cache;
  ASInt32 slot = -1;
  // With twelve entries a slot is recycled; if no candidate has useCount 1, slot stays -1 and the
  // array grows.
  if (c->count > kKeepAtMost) {
    for (ASUns32 i = 1; i < c->count; ++i) {
      PDFontTextDecoder* d = At(c, i);
      if (d->useCount == 1 && (slot < 0 || d->score < At(c, static_cast<ASUns32>(slot))->score))
        slot = static_cast<ASInt32>(i);
    }
  }
  PDFontTextDecoder* d;
  ASInt32 score = kScoreStep;
  if (slot >= 0) {
    d = At(c, static_cast<ASUns32>(slot));
    Release(d);
    if (d->font && d->font->decoderSlot == slot) d->font->decoderSlot = -1;
    if (d->score >= kScoreCap) score = d->score;
  } else {
    slot = static_cast<ASInt32>(ASPtrArrayAddNew(c, nullptr));
    d = At(c, static_cast<ASUns32>(slot));
  }
  // This also clears procs, so Release does nothing here until they are set again.
  std::memset(d, 0, sizeof *d);
  d->useCount = 1;
  d->font = font;
  d->name = font->name;
  d->subtype = font->subtype;
  d->encodingIndex = font->encodingIndex;
  d->score = score;
  font->decoderSlot = slot;
  return d;
}

void DocDecoderCacheDestroy(ASArray* cache) {
  if (!cache) return;
  for (ASUns32 i = 0; i < cache->count; ++i) ASCatchToCode([&] { Release(At(cache, i)); });
  ASPtrArrayDestroy(cache);
}

ASBool DocDecoderCachePurge(ASArray* cache, ASSize amount, ASSize bytesEach) {
  if (!cache) return 0;
  ASSize freed = 0;
  ASBool any = 0;
  for (ASUns32 i = cache->count; i > 0 && freed < amount; --i) {
    const ASUns32 index = i - 1;
    PDFontTextDecoder* d = At(cache, index);
    if (!d) continue;
    // Someone outside still holds this entry, so it stays but loses its identity; score 0 makes it
    // an early choice for recycling.
    if (d->useCount >= 2) {
      d->name = 0;
      d->subtype = 0;
      d->encodingIndex = -1;
      d->score = 0;
      continue;
    }
    ASCatchToCode([&] { Release(d); });
    if (d->font && d->font->decoderSlot == static_cast<ASInt32>(index)) d->font->decoderSlot = -1;
    ASPtrArrayRemoveAt(cache, index);
    // The entries after it moved down by one.
    for (ASUns32 j = index; j < cache->count; ++j) {
      PDFontTextDecoder* moved = At(cache, j);
      if (moved && moved->font && moved->font->decoderSlot == static_cast<ASInt32>(j + 1))
        moved->font->decoderSlot = static_cast<ASInt32>(j);
    }
    freed += bytesEach;
    any = 1;
  }
  return any;
}
