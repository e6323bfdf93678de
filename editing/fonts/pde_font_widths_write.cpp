// Lists of codes and glyphs shared by the writers of widths, ToUnicode maps and font programs,
// and the W and W2 arrays of CID fonts.
#include <algorithm>
#include <memory>
#include <vector>

#include "editing/fonts/pde_font_private.h"
#include "editing/fonts/pde_font_write.h"
#include "editing/pde_doc_records.h"
#include "editing/pe_utils.h"
#include "support/core/as_containers.h"

ASUns32 PDEFontListGet(PEDataBuffer list, ASInt32 index) {
  ASUns8 bytes[4] = {};
  PEDataBufferSeek(list, index * 4);
  if (PEDataBufferRead(list, bytes, 4) != 4) ASRaise(kASErrBadParm);
  return (ASUns32{bytes[0]} << 24) | (ASUns32{bytes[1]} << 16) | (ASUns32{bytes[2]} << 8) |
         bytes[3];
}

void PDEFontListAppend(PEDataBuffer list, ASUns32 value) {
  const ASUns8 bytes[4] = {static_cast<ASUns8>(value >> 24), static_cast<ASUns8>(value >> 16),
                           static_cast<ASUns8>(value >> 8), static_cast<ASUns8>(value)};
  PEDataBufferSeek(list, PEDataBufferGetLength(list));
  PEDataBufferWrite(list, bytes, 4);
}

ASInt32 PDEFontListCount(PEDataBuffer list, ASInt32 entrySize) {
  return list ? PEDataBufferGetLength(list) / entrySize : 0;
}

namespace {

struct WidthsUsedState {
  PEDataBuffer list;
  ASHashTable* skip;  // codes already listed are removed from it
};

ASInt32 WidthsAppendKey(void* data, void* key, void*) {
  auto* state = static_cast<WidthsUsedState*>(data);
  if (state->list->error) return 0;
  try {
    PEDataBufferSeek(state->list, PEDataBufferGetLength(state->list));
    PEDataBufferWrite(state->list, key, 4);
  } catch (_ASExceptionInfo e) {
    PEDataBufferSetError(state->list, static_cast<ASInt32>(e.code));
    return 0;
  }
  return 1;
}

template <typename Entry>
std::vector<Entry> WidthsReadEntries(PEDataBuffer list) {
  std::vector<Entry> entries(static_cast<size_t>(PDEFontListCount(list, sizeof(Entry))));
  if (entries.empty()) return entries;
  PEDataBufferSeek(list, 0);
  PEDataBufferRead(list, entries.data(), static_cast<ASInt32>(entries.size() * sizeof(Entry)));
  return entries;
}

void WidthsPutInt(CosObj array, CosDoc doc, ASInt32 value) {
  CosArrayInsert(array, CosArrayLength(array), CosNewInteger(doc, 0, value));
}

}  // namespace

PEDataBuffer PDEFontGetUsedCodes(PDEFont font, CosDoc doc) {
  ASHashTable* usage = PDEDocFontUsageCodes(doc, font);
  ASHashTable* own = font->usedCodes;
  std::unique_ptr<PEDataBufferRec, PEDataBufferCloser> list(PEDataBufferNew());
  if ((!usage && !own) || (font->flags & kPDEFontNoSubsetting)) {
    if (FontIsType0(font)) ASRaise(kASErrBadParm);
    for (ASUns32 code = 0; code < 256; ++code) PDEFontListAppend(list.get(), code);
    return list.release();
  }
  WidthsUsedState state{list.get(), nullptr};
  if (usage) ASHashTableEnum(usage, WidthsAppendKey, &state);
  if (own && !list->error) {
    const ASInt32 listed = PDEFontListCount(list.get(), 4);
    for (ASInt32 i = 0; i < listed; ++i) {
      const ASUns32 code = PDEFontListGet(list.get(), i);
      const ASUns8 key[4] = {static_cast<ASUns8>(code >> 24), static_cast<ASUns8>(code >> 16),
                             static_cast<ASUns8>(code >> 8), static_cast<ASUns8>(code)};
      ASHashTableRemove(own, key);
    }
    ASHashTableEnum(own, WidthsAppendKey, &state);
  }
  return list.release();
}

CosObj PDEFontBuildWArray(CosDoc doc, PEDataBuffer cidWidths) {
  std::vector<PDEFontCIDWidthEntry> e = WidthsReadEntries<PDEFontCIDWidthEntry>(cidWidths);
  if (e.empty()) return CosNewNull();
  std::stable_sort(e.begin(), e.end(),
                   [](const auto& a, const auto& b) { return a.cid < b.cid; });
  e.erase(std::unique(e.begin(), e.end(), [](const auto& a, const auto& b) { return a.cid == b.cid; }),
          e.end());
  CosObj w = CosNewArray(doc, 0, 16);
  const size_t n = e.size();
  size_t i = 0;
  while (i < n) {
    const bool next = i + 1 < n && e[i + 1].cid == e[i].cid + 1;
    if (next && e[i + 1].width == e[i].width) {
      size_t j = i + 1;
      while (j + 1 < n && e[j + 1].cid == e[j].cid + 1 && e[j + 1].width == e[i].width) ++j;
      WidthsPutInt(w, doc, e[i].cid);
      WidthsPutInt(w, doc, e[j].cid);
      WidthsPutInt(w, doc, e[i].width);
      i = j + 1;
    } else if (next) {
      // Stop before an entry that starts a run of equal widths.
      size_t j = i + 1;
      while (j + 1 < n && e[j + 1].cid == e[j].cid + 1 && e[j + 1].width != e[j].width) ++j;
      if (j + 1 < n && e[j + 1].cid == e[j].cid + 1) --j;  // e[j] pairs with e[j + 1]
      WidthsPutInt(w, doc, e[i].cid);
      CosObj widths = CosNewArray(doc, 0, static_cast<ASInt32>(j - i + 1));
      for (size_t k = i; k <= j; ++k) WidthsPutInt(widths, doc, e[k].width);
      CosArrayInsert(w, CosArrayLength(w), widths);
      i = j + 1;
    } else {
      WidthsPutInt(w, doc, e[i].cid);
      CosObj widths = CosNewArray(doc, 0, 1);
      WidthsPutInt(widths, doc, e[i].width);
      CosArrayInsert(w, CosArrayLength(w), widths);
      ++i;
    }
  }
  return w;
}

CosObj PDEFontBuildW2Array(PEDataBuffer vertical, CosDoc doc) {
  std::vector<PDEFontVerticalEntry> e = WidthsReadEntries<PDEFontVerticalEntry>(vertical);
  if (e.empty()) return CosNewNull();
  std::stable_sort(e.begin(), e.end(),
                   [](const auto& a, const auto& b) { return a.cid < b.cid; });
  CosObj w2 = CosNewArray(doc, 0, 16);
  const size_t n = e.size();
  for (size_t i = 0; i < n;) {
    size_t j = i;
    while (j + 1 < n && e[j + 1].vx == e[i].vx && e[j + 1].vy == e[i].vy) ++j;
    WidthsPutInt(w2, doc, e[i].cid);
    WidthsPutInt(w2, doc, e[j].cid);
    WidthsPutInt(w2, doc, -1000);
    WidthsPutInt(w2, doc, e[i].vx);
    WidthsPutInt(w2, doc, e[i].vy);
    i = j + 1;
  }
  return w2;
}
