// The document's cache of text decoders: at most a dozen kept, the least scored one that only the
// cache holds recycled first.
#include <cstring>

#include "fonts/model/pd_font_helpers.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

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
  if (!d || d->font != font || d->name != font->name || d->subtype != font->subtype ||
      d->encodingIndex != font->encodingIndex)
    return nullptr;
  if (d->score < kScoreCap) d->score += kScoreStep;
  return d;
}

PDFontTextDecoder* DocDecoderCacheNew(ASArray** cache, PDFont font) {
  if (!*cache) *cache = ASPtrArrayNew(sizeof(PDFontTextDecoder), 0);
  ASArray* c = *cache;
  ASInt32 slot = -1;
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
