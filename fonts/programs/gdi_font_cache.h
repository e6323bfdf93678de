// The thread's cache of Windows fonts made from LOGFONTs (at most 20, the least recently used
// dropped first), each with a copy of its whole font data once asked for, and the procedures the
// font model reaches host TrueType fonts through.
#pragma once

#include "platform/kernova/kernova.h"
#include "platform/win32/win32_gdi_fonts.h"
#include "support/core/as_types.h"

constexpr ASUns16 kGDIFontCacheSlots = 20;
constexpr ASUns16 kGDIFontCacheNoSlot = 0x7FFF;  // so is any index of 20 or more

struct GDIFontCacheSlot {
  ASUns32 stamp;  // the use counter at the slot's last use
  KVLogFontA logFont;
  HFONT font;  // null for a free slot
  void* data;  // the whole font data, owned; null until asked for
  ASUns32 size;
};

struct GDIFontCache {
  ASBool initialised;
  ASUns16 count;  // occupied slots
  ASUns32 useCounter;
  GDIFontCacheSlot* slots;  // kGDIFontCacheSlots, owned
};

// The calling thread's cache, or null before its set-up (borrowed).
GDIFontCache* GDIFontCacheGet();
// Sets the thread's cache up once; later calls do nothing.
void GDIFontCacheInit();
// The font of the slot at *index when its LOGFONT is byte-equal to logFont (the slot counts as
// used); else, with create, a new slot's font (its index in *index); else null.
HFONT GDIFontCacheFind(const KVLogFontA* logFont, ASUns16* index, ASBool create);
// Raises 0x20030001 when GDI makes no font.
HFONT GDIFontCacheCreate(const KVLogFontA* logFont, ASUns16* index);
// The whole font data of the slot's font (borrowed; the caller has selected the font into the
// thread's device context) and its size, or null when the slot holds another font or GDI gives
// no data.
const void* GDIFontCacheGetData(const KVLogFontA* logFont, ASUns16 index, ASUns32* size);
// Empties every slot whose face name is logFont's.
void GDIFontCacheRemoveFace(const KVLogFontA* logFont);
void GDIFontCacheClear();
// Empties the cache and frees it.
void GDIFontCacheEnd();
// The slot that holds logFont, or kGDIFontCacheNoSlot.
ASUns16 GDIFontCacheIndexOf(const KVLogFontA* logFont);

// Gives the font model the name reader and this cache (the core start calls it).
void GDIFontsFillHostProcs();
