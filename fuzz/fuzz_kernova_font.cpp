// The font engine's NewFont over any bytes (served in blocks of a size the first byte picks),
// then every font query and the glyph ids of codes 0 to 255 under the built-in, WinAnsi and
// Unicode cmap encodings; nothing may stay alive afterwards.
#include <cstdlib>
#include <vector>

#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/fontengine/kv_client.h"
#include "fuzz/harness.h"
#include "platform/kernova/kernova.h"
#include "platform/kernova/testing/kernova_test_store.h"

namespace {

bool Started() {
  static const bool started = [] {
    FuzzSetUp();
    setenv("LARK_FONT_DIRS", "", 1);  // no host fonts
    TesselGetProcFn g =
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
    return g && KernovaStart(g, 240, 0, 0) && TesselBindStart(g);
  }();
  return started;
}

template <class Proc>
Proc Dict(uint32_t slot) {
  return TesselSlot<Proc>(GetKVFontDictProcs(), slot);
}

void Drop(TesselErr error) { TesselErrorRelease(error); }

void Query(KVObject font) {
  static const uint32_t kInts[] = {KVFontDictSlot::GetFontTechnology,
                                   KVFontDictSlot::GetPermissions,
                                   KVFontDictSlot::GetWritingScript,
                                   KVFontDictSlot::GetNumCodePages,
                                   KVFontDictSlot::GetNumGlyphs,
                                   KVFontDictSlot::GetNotdefGlyphID,
                                   KVFontDictSlot::GetNumAvailablecmaps,
                                   KVFontDictSlot::GetWeightClass,
                                   KVFontDictSlot::GetStyle,
                                   KVFontDictSlot::GetNumComposedComponents};
  int32_t value = 0;
  for (uint32_t slot : kInts) Drop(Dict<KVFontDictGetInt32Proc>(slot)(font, &value));
  int32_t pages = 0, cmaps = 0;
  Drop(Dict<KVFontDictGetInt32Proc>(KVFontDictSlot::GetNumCodePages)(font, &pages));
  for (int32_t i = 0; i <= pages; ++i)
    Drop(Dict<KVFontDictGetNthCodePageProc>(KVFontDictSlot::GetNthCodePage)(font, i, &value));
  Drop(Dict<KVFontDictGetInt32Proc>(KVFontDictSlot::GetNumAvailablecmaps)(font, &cmaps));
  for (int32_t i = 0; i <= cmaps; ++i) {
    int32_t p, e, f, l;
    Drop(Dict<KVFontDictGetNthAvailablecmapProc>(KVFontDictSlot::GetNthAvailablecmap)(font, i, &p,
                                                                                      &e, &f, &l));
  }
  Tessel_NT_MT::CKVFontDict dict(font, false);
  dict.GetFontName();
  char buffer[64];
  dict.GetFamilyName(buffer, sizeof buffer, 0);
  dict.GetStyleName(buffer, sizeof buffer, 0);
  dict.GetFullName(buffer, sizeof buffer, 0);
  Tessel_NT_MT::CKVROS ros;
  dict.GetROS(&ros);
  uint8_t outlines = 0;
  Drop(Dict<KVFontDictHasOutlinesProc>(KVFontDictSlot::HasOutlines)(font, &outlines));
  float box[4];
  Drop(Dict<KVFontDictGetFontBBoxProc>(KVFontDictSlot::GetFontBBox)(font, box));
  KVLogFontA logFont;
  Drop(Dict<KVFontDictGetWinLOGFONTProc>(KVFontDictSlot::GetWinLOGFONT)(font, &logFont));
  for (int32_t code = 0; code < 256; code += 17) {
    TesselAtom name = nullptr;
    Drop(Dict<KVFontDictGetNthDefaultT1EncGlyphNameProc>(
        KVFontDictSlot::GetNthDefaultT1EncGlyphName)(font, code, &name));
    TesselStringAtomDelete(name);
  }
  CKVObjectRef encodings[3] = {CKVObjectRef(KVEncodingNewFromPreDefEncoding(0), true),
                               CKVObjectRef(KVEncodingNewFromPreDefEncoding(2), true),
                               CKVObjectRef(KVEncodingNewFromcmap(3, -1, -1, -1), true)};
  auto procs = GetKVFontInstanceProcs();
  for (const CKVObjectRef& encoding : encodings) {
    KVObject instance = nullptr;
    Drop(
        TesselSlot<KVFontInstanceNewFontInstanceProcV2>(procs, KVFontInstanceSlot::NewFontInstance)(
            &instance, font, nullptr, encoding.Get(), nullptr));
    CKVObjectRef held(instance, true);
    for (uint32_t code = 0; code < 256; ++code) {
      int32_t glyph = 0;
      Drop(TesselSlot<KVFontInstanceGetGlyphIDProc>(procs, KVFontInstanceSlot::GetGlyphID)(
          instance, code, &glyph));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!Started() || size < 1) return 0;
  const uint32_t block = 1 + data[0] * 64u;
  TesselContainer store =
      kernova_store::NewStore(std::vector<uint8_t>(data + 1, data + size), block);
  KVObject font = KVFontDictNewFont(store, nullptr, nullptr, 0);
  kernova_store::ReleaseStore(store);
  TesselErrorRelease(TesselTakePendingError());
  if (font) Query(font);
  CKVObjectRef{font, true};
  TesselErrorRelease(TesselTakePendingError());
  FuzzCheck(KernovaTestLive() == 0, "engine objects left alive");
  return 0;
}
