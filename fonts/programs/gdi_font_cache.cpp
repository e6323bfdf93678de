// The thread's GDI font cache, and the host-font procedures of the font model over it.
#include "fonts/programs/gdi_font_cache.h"

#include <cstring>

#include "fonts/model/engine/host_fonts.h"
#include "fonts/model/font_thread_state.h"
#include "fonts/programs/gdi_temp_font_cleanup.h"
#include "fonts/programs/gdi_temp_fonts.h"
#include "fonts/programs/tt_names.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

static_assert(sizeof(KVLogFontA) == sizeof(LOGFONTA));

namespace {

constexpr ASErrorCode kErrNoGDIFont = 0x20030001;

bool SameLogFont(const KVLogFontA& a, const KVLogFontA& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

HDC CacheDC() { return static_cast<HDC>(HostFontContextDC()); }

// DeleteObject leaves a selected font alone, so the thread's context lets go of it first.
void EmptyCacheSlot(GDIFontCacheSlot& slot) {
  if (slot.font) {
    if (HostFontContextSelected() == slot.font) HostFontSelect(nullptr);
    DeleteObject(slot.font);
  }
  ASFree(slot.data);
  std::memset(&slot, 0, sizeof slot);
}

// Empties the occupied slots that match.
template <typename Match>
void EmptySlotsWhere(Match match) {
  GDIFontCache* cache = GDIFontCacheGet();
  if (!cache || !cache->slots) return;
  for (ASUns16 i = 0; i < kGDIFontCacheSlots; ++i) {
    GDIFontCacheSlot& slot = cache->slots[i];
    if (!slot.font || !match(slot)) continue;
    EmptyCacheSlot(slot);
    if (cache->count) --cache->count;
  }
}

}  // namespace

GDIFontCache* GDIFontCacheGet() {
  ASThreadContext* context = ASGetThreadContext();
  return context && context->fonts ? context->fonts->gdiFontCache : nullptr;
}

void GDIFontCacheInit() {
  FontThreadState& fonts = FontThreadStateEnsure();
  if (fonts.gdiFontCache && fonts.gdiFontCache->initialised) return;
  auto* cache = static_cast<GDIFontCache*>(ASCallocOrRaise(1, sizeof(GDIFontCache)));
  cache->slots =
      static_cast<GDIFontCacheSlot*>(ASCalloc(kGDIFontCacheSlots, sizeof(GDIFontCacheSlot)));
  if (!cache->slots) {
    ASFree(cache);
    ASRaise(kASErrNoMemory);
  }
  cache->initialised = true;
  fonts.gdiFontCache = cache;
}

HFONT GDIFontCacheFind(const KVLogFontA* logFont, ASUns16* index, ASBool create) {
  GDIFontCache* cache = GDIFontCacheGet();
  if (cache && cache->slots && *index < kGDIFontCacheSlots) {
    GDIFontCacheSlot& slot = cache->slots[*index];
    if (slot.font && SameLogFont(slot.logFont, *logFont)) {
      slot.stamp = ++cache->useCounter;
      return slot.font;
    }
  }
  return create ? GDIFontCacheCreate(logFont, index) : nullptr;
}

HFONT GDIFontCacheCreate(const KVLogFontA* logFont, ASUns16* index) {
  GDIFontCacheInit();
  GDIFontCache& cache = *GDIFontCacheGet();
  ASUns16 chosen = 0;
  if (cache.count >= kGDIFontCacheSlots) {
    for (ASUns16 i = 1; i < kGDIFontCacheSlots; ++i)
      if (cache.slots[i].stamp < cache.slots[chosen].stamp) chosen = i;
    EmptyCacheSlot(cache.slots[chosen]);
  } else {
    while (chosen < kGDIFontCacheSlots && cache.slots[chosen].font) ++chosen;
    // A count below 20 with every slot taken cannot arise while every emptying goes through
    // this file; should it, the oldest slot is reused rather than writing past the array.
    if (chosen == kGDIFontCacheSlots) {
      chosen = 0;
      for (ASUns16 i = 1; i < kGDIFontCacheSlots; ++i)
        if (cache.slots[i].stamp < cache.slots[chosen].stamp) chosen = i;
      EmptyCacheSlot(cache.slots[chosen]);
    } else {
      ++cache.count;
    }
  }
  LOGFONTA gdi;
  std::memcpy(&gdi, logFont, sizeof gdi);
  HFONT font = CreateFontIndirectA(&gdi);
  if (!font) {
    // Either way one slot fewer is taken than before the call, or one more is free.
    --cache.count;
    ASRaise(kErrNoGDIFont);
  }
  GDIFontCacheSlot& slot = cache.slots[chosen];
  slot.font = font;
  slot.logFont = *logFont;
  slot.stamp = ++cache.useCounter;
  *index = chosen;
  return font;
}

const void* GDIFontCacheGetData(const KVLogFontA* logFont, ASUns16 index, ASUns32* size) {
  GDIFontCache* cache = GDIFontCacheGet();
  if (!cache || !cache->slots || index >= kGDIFontCacheSlots) return nullptr;
  GDIFontCacheSlot& slot = cache->slots[index];
  if (!slot.font || !SameLogFont(slot.logFont, *logFont)) return nullptr;
  if (!slot.data) {
    HDC dc = CacheDC();
    if (!dc) return nullptr;
    const uint32_t whole = GetFontData(dc, 0, 0, nullptr, 0);
    if (whole == 0 || whole == kWin32GdiError) return nullptr;
    void* data = ASMalloc(whole);
    if (!data) return nullptr;
    const uint32_t read = GetFontData(dc, 0, 0, data, whole);
    if (read == 0 || read == kWin32GdiError) {
      ASFree(data);
      return nullptr;
    }
    slot.data = data;
    slot.size = read;
  }
  *size = slot.size;
  return slot.data;
}

void GDIFontCacheRemoveFace(const KVLogFontA* logFont) {
  EmptySlotsWhere([logFont](const GDIFontCacheSlot& slot) {
    return std::strncmp(slot.logFont.faceName, logFont->faceName, sizeof logFont->faceName) == 0;
  });
}

void GDIFontCacheClear() {
  EmptySlotsWhere([](const GDIFontCacheSlot&) { return true; });
}

void GDIFontCacheEnd() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->fonts || !context->fonts->gdiFontCache) return;
  GDIFontCacheClear();
  GDIFontCache* cache = context->fonts->gdiFontCache;
  ASFree(cache->slots);
  ASFree(cache);
  context->fonts->gdiFontCache = nullptr;
  FontThreadStateReleaseIfEmpty(context);
}

ASUns16 GDIFontCacheIndexOf(const KVLogFontA* logFont) {
  GDIFontCache* cache = GDIFontCacheGet();
  if (!cache || !cache->slots) return kGDIFontCacheNoSlot;
  for (ASUns16 i = 0; i < kGDIFontCacheSlots; ++i)
    if (cache->slots[i].font && SameLogFont(cache->slots[i].logFont, *logFont)) return i;
  return kGDIFontCacheNoSlot;
}

namespace {

ASInt32 HostReadNames(const char* path, char names[3][31], ASInt32* weight, ASUns32* styleFlags) {
  ASUns16 weightClass = 0xFFFF, macStyle = 0;
  const ASInt32 read = TTReadFontNames(path, names[0], 31, names[1], 31, names[2], 31,
                                       &weightClass, &macStyle);
  *weight = weightClass;
  *styleFlags = macStyle;
  return read;
}

// The font model keeps no slot index with its LOGFONTs, so the slot is found by the LOGFONT.
// The model's slot answers null rather than raising when GDI makes no font.
void* HostSelectFont(const KVLogFontA* logFont, ASBool create) {
  HFONT font = nullptr;
  ASCatchToCode([&] {
    ASUns16 index = GDIFontCacheIndexOf(logFont);
    font = GDIFontCacheFind(logFont, &index, create);
  });
  if (font) HostFontSelect(font);
  return font;
}

void HostDeleteFont(const KVLogFontA* logFont) { GDIFontCacheRemoveFace(logFont); }

const void* HostDataCopy(const KVLogFontA* logFont, ASUns32* size) {
  return GDIFontCacheGetData(logFont, GDIFontCacheIndexOf(logFont), size);
}

void HostStart() { GDIFontCacheInit(); }

void HostReleaseFonts() { GDIFontCacheEnd(); }

// The thread's temporary fonts, and what earlier threads and processes left in the temporary
// folder, go when its GDI font state ends.
void HostThreadEnd() { GDITempFontThreadEnd(); }

void HostDocWillClose(void* doc) { PDDocSetGDITempFontDeletion(static_cast<PDDoc>(doc)); }

// A thread that stops without ending its GDI font state still gives its fonts back, while the
// device context (the engine binding's, stopped at 84) is there.
void GDIFontCacheThreadStop(ASThreadContext*) { ASCatchToCode([] { GDIFontCacheEnd(); }); }
const ASThreadModule kGDIFontCacheThreadModule = {"gdi-font-cache", 0, nullptr, 83,
                                                  GDIFontCacheThreadStop};
AS_REGISTER_THREAD_MODULE(kGDIFontCacheThreadModule);

}  // namespace

void GDIFontsFillHostProcs() {
  static const HostFontTrueTypeProcs kProcs = {
      HostReadNames, HostSelectFont, HostDeleteFont,    HostDataCopy,
      HostStart,     HostThreadEnd,  HostReleaseFonts, HostDocWillClose};
  HostFontSetTrueTypeProcs(&kProcs);
}
