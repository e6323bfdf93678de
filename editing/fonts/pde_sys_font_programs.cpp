// System fonts from embedded font programs, each under a unique name, and embedding an installed
// font into an editable font that names it.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "editing/fonts/pde_sys_font_catalogue.h"
#include "editing/reader/pe_data_buffer.h"
#include "fonts/model/engine/engine_queries.h"
#include "fonts/model/pd_font_engine.h"
#include "support/core/as_errors.h"
#include "support/core/as_thread.h"

using Tessel_NT_MT::CKVFontDict;

namespace {

constexpr ASInt64 kTagSpace = 308915776;  // 26 to the sixth
constexpr ASInt64 kTagStep = 6221;
// A font set that finds every name would never let the search end: after this many tags the
// last one is taken.
constexpr ASInt32 kMostTags = 4096;
constexpr ASErrorCode kNoSysFont = 0x40100009;

bool IsTagged(const char* name) {
  if (std::strlen(name) <= 6 || name[6] != '+') return false;
  for (int i = 0; i < 6; ++i)
    if (name[i] < 'A' || name[i] > 'Z') return false;
  return true;
}

}  // namespace

void PDESysFontUniqueTag(ASInt64 number, char out[7]) {
  ASInt64 n = number % kTagSpace;
  if (n < 0) n += kTagSpace;
  for (int i = 0; i < 6; ++i) {
    out[i] = static_cast<char>('A' + n % 26);
    n /= 26;
  }
  out[6] = 0;
}

void PDESysFontRenameUnique(CKVObjectRef* out, KVObject engine) {
  const CKVFontDict font(engine, false);
  char name[128];
  if (!KVFontDictCopyFontName(font, name, sizeof name) || !name[0]) {
    *out = CKVObjectRef(engine, false);
    return;
  }
  const char* rest = IsTagged(name) ? name + 7 : name;
  // The serial is taken as the signed 16-bit value it was; the tag reduces it into range.
  ASInt64 number = static_cast<ASInt16>(ASThreadNextSerial());
  const CKVFontSet& set = PDESysFontGetFontSet();
  char unique[128];
  for (ASInt32 tries = 0;; ++tries) {
    char tag[7];
    PDESysFontUniqueTag(number, tag);
    std::snprintf(unique, sizeof unique, "%s+%.120s", tag, rest);
    if (tries + 1 >= kMostTags || !set.IsSet() ||
        !set.FindFontSimple(unique, kKVAnyKind).font.IsSet())
      break;
    number = ((number % kTagSpace + kTagSpace) % kTagSpace + kTagStep) % kTagSpace;
  }
  *out = font_engine::CopyNamed(font, unique);
}

PDESysFont PDESysFontNewFromStream(CosObj stream) {
  CTesselContainerRef store;
  PEStmDataStoreAdaptorNew(store, stream);
  // The creation reference goes with the holder, which ends the store when this call does.
  store.Attach(store.Detach(true), true);
  CKVFontSet privateSet = KVFontSetNew(1);
  const CKVFontDict loaded(
      privateSet.IsSet() ? KVFontDictNewFont(store.Get(), nullptr, privateSet.Get(), 0) : nullptr,
      true);
  CKVObjectRef renamed;
  if (loaded.IsSet()) PDESysFontRenameUnique(&renamed, loaded.Get());
  const CKVFontDict engine(renamed.Get(), false);
  const ASInt32 kind = engine.IsSet() ? PDESysFontKindOfEngineFont(engine) : kPDESysFontType1;
  return PDESysFontNew(renamed.Get(), static_cast<ASAtom>(-1), kind, 0);
}

void PDESysFontEmbedIntoFont(PDEFont font, ASUns32 flags) {
  PDECheckFont(font);
  CosObj subtype = CosDictGet(PDEFontGetCosObj(font), ASAtomFromString("Subtype"));
  if (CosObjGetType(subtype) == CosName && CosNameValue(subtype) == ASAtomFromString("Type0"))
    ASRaise(kASErrBadParm);
  PDESysFont sysFont = PDESysFontFindForFont(font, flags);
  if (!sysFont) ASRaise(kNoSysFont);
  PDEFontTakeEmbeddedFromSysFont(font, sysFont, flags);
}
