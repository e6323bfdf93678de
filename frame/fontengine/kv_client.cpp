// Holders of font-engine objects and the font-dict, font-set and family operations.
#include "frame/fontengine/kv_client.h"

#include <utility>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"

using Tessel_NT_MT::CKVFontDict;
using Tessel_NT_MT::CKVFontMatch;
using Tessel_NT_MT::CTesselStringAtom;

namespace {

// The proc of a slot of a bound table.
template <class Proc>
Proc Slot(TesselProcs table, uint32_t slot) {
  return TesselSlot<Proc>(table, slot);
}

// Most wrappers do not branch on the error. They start their outputs at null, so a call that fails
// without filling them yields an empty result while the error stays pending.
void Note(TesselErr error) {
  if (error) TesselErrorNote(error);
}

// A new reference through "KVBaseInterface"; false when it cannot be bound or refuses.
bool AddRef(KVObject handle) {
  // The table is asked for at each use instead of being cached, because an unregister can empty it
  // between calls.
  TesselProcs base = GetKVBaseProcs();
  return base && Slot<KVBaseAddRefProc>(base, KVBaseSlot::AddRef)(handle) != 0;
}

void Release(KVObject handle) {
  if (TesselProcs base = GetKVBaseProcs())
    Slot<KVBaseReleaseProc>(base, KVBaseSlot::Release)(handle);
}

}  // namespace

CKVObjectRef::CKVObjectRef(KVObject handle, bool adopt) { Hold(handle, adopt); }

// Overwrites handle_ without releasing it, so callers must make sure the holder is empty first. A
// null handle leaves it empty and never reaches the engine.
void CKVObjectRef::Hold(KVObject handle, bool adopt) {
  if (!handle) return;
  // Adopting takes over the reference the caller already owns and adds none. Otherwise the handle
  // is stored only once AddRef succeeds, so a set holder always has one reference to give back.
  if (adopt || AddRef(handle)) handle_ = handle;
}

// The copy can end up empty although the source is set, when the engine refuses the extra
// reference; callers that depend on it should check IsSet.
CKVObjectRef::CKVObjectRef(const CKVObjectRef& other) { Hold(other.handle_, false); }

CKVObjectRef& CKVObjectRef::operator=(const CKVObjectRef& other) {
  if (this != &other) {
    KVObject old = handle_;
    // Cleared before Hold, so a refused reference leaves this holder empty instead of still naming
    // the object released below.
    handle_ = nullptr;
    Hold(other.handle_, false);
    // The old reference goes last, so the new object is already secured if releasing the old one
    // would tear down something it depends on.
    if (old) Release(old);
  }
  return *this;
}

CKVObjectRef::CKVObjectRef(CKVObjectRef&& other) noexcept : handle_(other.handle_) {
  // The reference changes hands without an engine call. The source must be emptied, or both
  // destructors would release the same single reference.
  other.handle_ = nullptr;
}

CKVObjectRef& CKVObjectRef::operator=(CKVObjectRef&& other) noexcept {
  // Without this test a self-move would release the object in Reset and then store null.
  if (this != &other) {
    Reset();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

CKVObjectRef::~CKVObjectRef() { Reset(); }

void CKVObjectRef::Reset() {
  // The member is cleared before the release, so a repeated Reset, or the destructor after one,
  // finds null and releases nothing.
  if (KVObject old = std::exchange(handle_, nullptr)) Release(old);
}

// No release happens here: the holder becomes empty and the caller must give the reference back or
// hand it to an adopting holder.
KVObject CKVObjectRef::Detach() { return std::exchange(handle_, nullptr); }

namespace Tessel_NT_MT {

CKVFontDict::CKVFontDict(KVObject handle, bool adopt) {
  // Hold is called from the body instead of through the base constructor, so that the interface is
  // checked before any reference is taken.
  if (GetKVFontDictProcs()) Hold(handle, adopt);
}

CTesselStringAtom CKVFontDict::GetFontName() const {
  TesselProcs dict = GetKVFontDictProcs();
  if (!dict || !IsSet()) return {};
  TesselAtom name = nullptr;
  Note(Slot<KVFontDictGetFontNameProc>(dict, KVFontDictSlot::GetFontName)(Get(), &name));
  // The atom is adopted, as the engine hands over a reference with it; after an error it is
  // normally still null and the result is empty.
  return CTesselStringAtom(name, true);
}

namespace {

// Shared by the three name getters, which differ only in the slot. False covers an unbound table,
// an empty holder, a noted error and the engine reporting no success; only the error case leaves
// something pending.
bool NameText(KVObject font, uint32_t slot, char* buffer, int32_t size, uint8_t flag) {
  // The holder bound the table, but an unregister since then may have emptied it.
  TesselProcs dict = GetKVFontDictProcs();
  if (!dict || !font) return false;
  uint8_t success = 0;
  TesselErr error = Slot<KVFontDictGetNameTextProc>(dict, slot)(font, buffer, size, flag, &success);
  if (error) {
    TesselErrorNote(error);
    return false;
  }
  return success != 0;
}

}  // namespace

bool CKVFontDict::GetFamilyName(char* buffer, int32_t size, uint8_t flag) const {
  return NameText(Get(), KVFontDictSlot::GetFamilyName, buffer, size, flag);
}
bool CKVFontDict::GetStyleName(char* buffer, int32_t size, uint8_t flag) const {
  return NameText(Get(), KVFontDictSlot::GetStyleName, buffer, size, flag);
}
bool CKVFontDict::GetFullName(char* buffer, int32_t size, uint8_t flag) const {
  return NameText(Get(), KVFontDictSlot::GetFullName, buffer, size, flag);
}

bool CKVFontDict::GetPlatformMenuName(int32_t platform, int32_t script, char* buffer,
                                      int32_t size) const {
  TesselProcs dict = GetKVFontDictProcs();
  if (!dict || !IsSet()) return false;
  // Starts at 0 so that a proc that leaves it alone counts as a failure.
  uint8_t success = 0;
  TesselErr error = Slot<KVFontDictGetPlatformMenuNameProc>(
      dict, KVFontDictSlot::GetPlatformMenuName)(Get(), platform, script, buffer, size, &success);
  if (error) {
    TesselErrorNote(error);
    return false;
  }
  return success != 0;
}

bool CKVFontDict::GetROS(CKVROS* out) const {
  TesselProcs dict = GetKVFontDictProcs();
  if (!dict || !IsSet() || !out) return false;
  TesselAtom registry = nullptr, ordering = nullptr;
  int32_t supplement = 0;
  uint8_t has = 0;
  TesselErr error = Slot<KVFontDictGetROSProc>(dict, KVFontDictSlot::GetROS)(
      Get(), &registry, &ordering, &supplement, &has);
  // The atoms are ours whatever the answer.
  CTesselStringAtom r(registry, true), o(ordering, true);
  // The two holders above already own the atoms, so the early returns below release them without
  // further code.
  if (error) {
    TesselErrorNote(error);
    return false;
  }
  if (!has) return false;
  // Written only once the engine has confirmed the values, so a false return leaves the caller's
  // structure as it was.
  out->registry = r;
  out->ordering = o;
  out->supplement = supplement;
  return true;
}

CKVFontDict CKVFontDict::GetNthComposedComponent(int32_t n) const {
  TesselProcs dict = GetKVFontDictProcs();
  if (!dict || !IsSet()) return {};
  KVObject component = nullptr;
  Note(Slot<KVFontDictGetNthComposedComponentProc>(dict, KVFontDictSlot::GetNthComposedComponent)(
      Get(), n, &component));
  // The component arrives with its own reference and is adopted, unlike the lent font in
  // CKVFamily::GetNthFont.
  return CKVFontDict(component, true);
}

void CKVFontDict::StreamForPDF(void* stream, const int32_t* glyphs, int32_t count, const char* name,
                               uint8_t cidKeyed, const float* vector, int32_t vectorCount) const {
  TesselProcs dict = GetKVFontDictProcs();
  if (!dict || !IsSet()) return;
  Note(Slot<KVFontDictStreamForPDFProc>(dict, KVFontDictSlot::StreamForPDF)(
      Get(), stream, glyphs, count, name, cidKeyed, vector, vectorCount));
}

void CKVFontDict::StreamFont(void* stream) const {
  TesselProcs dict = GetKVFontDictProcs();
  if (!dict || !IsSet()) return;
  Note(Slot<KVFontDictStreamFontProc>(dict, KVFontDictSlot::StreamFont)(Get(), stream));
}

}  // namespace Tessel_NT_MT

void KVComponentFontsAdd(KVObject components, const CKVFontDict& font, const float* matrix6,
                         KVObject encoding) {
  TesselProcs dict = GetKVFontDictProcs();
  // Only the table is checked; components, matrix and encoding go to the engine as given, null
  // included.
  if (!dict) return;
  Note(Slot<KVComponentFontsAddProc>(dict, KVFontDictSlot::ComponentFontsAdd)(
      components, font.Get(), matrix6, encoding));
}

void CKVFontSet::AddFont(const CKVFontDict& font, uint8_t flag) const {
  TesselProcs set = GetKVFontSetProcs();
  if (!set || !IsSet()) return;
  // The font is lent for the call: its holder keeps its reference and still releases it later.
  Note(Slot<KVFontSetAddFontProc>(set, KVFontSetSlot::AddFont)(Get(), font.Get(), flag));
}

void CKVFontSet::RemoveFont(const CKVFontDict& font) const {
  TesselProcs set = GetKVFontSetProcs();
  if (!set || !IsSet()) return;
  Note(Slot<KVFontSetRemoveFontProc>(set, KVFontSetSlot::RemoveFont)(Get(), font.Get()));
}

namespace {

// The engine's owned outputs become a match; without the font-dict interface only the name is
// kept, and the font is left as the engine gave it.
CKVFontMatch MakeMatch(KVObject font, TesselAtom matched) {
  CKVFontMatch match;
  // The name is adopted even when no font was found, so the atom's reference is not lost.
  match.name = CTesselStringAtom(matched, true);
  if (font && GetKVFontDictProcs()) match.font = CKVFontDict(font, true);
  return match;
}

}  // namespace

CKVFontMatch CKVFontSet::FindFontSimple(const char* name, int32_t options) const {
  TesselProcs set = GetKVFontSetProcs();
  if (!set || !IsSet()) return {};
  KVObject font = nullptr;
  TesselAtom matched = nullptr;
  // Both outputs are owned by this side once the call returns, and MakeMatch passes them to
  // holders.
  Note(Slot<KVFontSetFindFontSimpleProc>(set, KVFontSetSlot::FindFontSimple)(Get(), name, options,
                                                                             &font, &matched));
  return MakeMatch(font, matched);
}

CKVFontMatch CKVFontSet::FindFont(const void* search) const {
  TesselProcs set = GetKVFontSetProcs();
  if (!set || !IsSet()) return {};
  KVObject font = nullptr;
  TesselAtom matched = nullptr;
  Note(Slot<KVFontSetFindFontProc>(set, KVFontSetSlot::FindFont)(Get(), search, &font, &matched));
  return MakeMatch(font, matched);
}

CKVFontDict CKVFontSet::FindFontByID(const char* id) const {
  TesselProcs set = GetKVFontSetProcs();
  if (!set || !IsSet()) return {};
  KVObject font = nullptr;
  Note(Slot<KVFontSetFindFontByIDProc>(set, KVFontSetSlot::FindFontByID)(Get(), id, &font, 0));
  // A failed or fruitless search leaves font null, which makes an empty holder; the caller tells
  // an error from a miss by the pending error.
  return CKVFontDict(font, true);
}

KVObject CKVFontSet::FindCMap(const char* name) const {
  TesselProcs set = GetKVFontSetProcs();
  // Asked before the call, so a CMap nobody could use is never made.
  if (!set || !IsSet() || !GetKVCMapProcs()) return nullptr;
  KVObject cmap = nullptr;
  Note(Slot<KVFontSetFindCMapProc>(set, KVFontSetSlot::FindCMap)(Get(), name, &cmap, 0));
  // A bare handle, not a holder: the caller owns the reference and must release it, for instance
  // by adopting it into a CKVObjectRef.
  return cmap;
}

CKVFontDict CKVFamily::GetNthFont(int32_t n) const {
  TesselProcs family = GetKVFamilyProcs();
  if (!family || !IsSet()) return {};
  KVObject font = nullptr;
  Note(Slot<KVFamilyGetNthFontProc>(family, KVFamilySlot::GetNthFont)(Get(), n, &font));
  // Passing false takes a reference of its own. Adopting here would make the holder's destructor
  // release a reference that belongs to the family.
  return CKVFontDict(font, false);
}
