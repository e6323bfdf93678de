// The font-engine client: holders of engine objects, the creation wrappers, availability probes,
// font-dict accessors and the font-set and family operations. Every wrapper makes sure its
// interface table is current, calls one proc and notes a returned error object as the thread's
// pending binder error; an interface that cannot be bound makes wrappers give 0 or empty holders.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_string_atom.h"
#include "platform/kernova/kernova.h"

// One counted engine reference, or none.
class CKVObjectRef {
 public:
  CKVObjectRef() = default;
  // Unless adopting, takes a reference of its own ("AddRef"); empty when "KVBaseInterface"
  // cannot be bound or the engine refuses the reference.
  CKVObjectRef(KVObject handle, bool adopt);
  CKVObjectRef(const CKVObjectRef& other);
  CKVObjectRef& operator=(const CKVObjectRef& other);
  CKVObjectRef(CKVObjectRef&& other) noexcept;
  CKVObjectRef& operator=(CKVObjectRef&& other) noexcept;
  ~CKVObjectRef();

  bool IsSet() const { return handle_ != nullptr; }
  KVObject Get() const { return handle_; }
  void Reset();
  // Gives the held reference to the caller.
  KVObject Detach();

 protected:
  void Hold(KVObject handle, bool adopt);

 private:
  KVObject handle_ = nullptr;
};

namespace Tessel_NT_MT {

struct CKVROS;

// A font dict. Made only when "KVFontDictInterface" can be bound; otherwise empty, and the given
// handle is neither referenced nor released.
class CKVFontDict : public CKVObjectRef {
 public:
  CKVFontDict() = default;
  CKVFontDict(KVObject handle, bool adopt);

  CTesselStringAtom GetFontName() const;
  // These four call through the table that constructing the holder bound.
  bool GetFamilyName(char* buffer, int32_t size, uint8_t flag) const;
  bool GetStyleName(char* buffer, int32_t size, uint8_t flag) const;
  bool GetFullName(char* buffer, int32_t size, uint8_t flag) const;
  bool GetPlatformMenuName(int32_t platform, int32_t script, char* buffer, int32_t size) const;
  // Registry, ordering and supplement of a CID font dict; false when it has none.
  bool GetROS(CKVROS* out) const;
  CKVFontDict GetNthComposedComponent(int32_t n) const;
  // Errors become the pending binder error; what reached the stream stays there.
  void StreamForPDF(void* stream, const int32_t* glyphs, int32_t count, const char* name,
                    uint8_t cidKeyed, const float* vector, int32_t vectorCount) const;
  void StreamFont(void* stream) const;
};

struct CKVROS {
  CTesselStringAtom registry;
  CTesselStringAtom ordering;
  int32_t supplement = 0;
};

// A font found in a font set and the name it matched.
struct CKVFontMatch {
  CKVFontDict font;
  CTesselStringAtom name;
};

}  // namespace Tessel_NT_MT

class CKVFontSet : public CKVObjectRef {
 public:
  CKVFontSet() = default;
  CKVFontSet(KVObject handle, bool adopt) : CKVObjectRef(handle, adopt) {}

  void AddFont(const Tessel_NT_MT::CKVFontDict& font, uint8_t flag) const;
  void RemoveFont(const Tessel_NT_MT::CKVFontDict& font) const;
  Tessel_NT_MT::CKVFontMatch FindFontSimple(const char* name, int32_t options) const;
  Tessel_NT_MT::CKVFontMatch FindFont(const void* search) const;
  Tessel_NT_MT::CKVFontDict FindFontByID(const char* id) const;
  // An owned CMap handle, or null when "KVCMapInterface" cannot be bound.
  KVObject FindCMap(const char* name) const;
};

class CKVFamily : public CKVObjectRef {
 public:
  CKVFamily() = default;
  CKVFamily(KVObject handle, bool adopt) : CKVObjectRef(handle, adopt) {}
  // The engine lends the font; the holder takes its own reference.
  Tessel_NT_MT::CKVFontDict GetNthFont(int32_t n) const;
};

// Creation wrappers: the new handle with the engine's reference, or 0.
KVObject KVNewText(KVObject font, void* callbacks, int32_t layout1, int32_t layout2);
KVObject KVNewCPText(KVObject font, void* callbacks, int32_t layout1, int32_t layout2);
KVObject KVNewFontInstText(KVObject fontInstance, void* callbacks, int32_t layout1,
                           int32_t layout2);
KVObject KVNewTextList(KVObject fontInstance, void* callbacks, int32_t count);
KVObject KVNewEmptyTextList();
KVObject KVFontDictNewFont(TesselContainer dataStore, KVObject options, KVObject fontSet,
                           int32_t flags);
KVObject KVFontDictNewFauxFont(KVObject fontValues, KVObject fontSet);
KVObject KVFontDictNewSyntheticFont(KVObject base, float boldness, float slant, int32_t style);
KVObject KVFontDictNewCompositeFont(KVObject components, KVObject encoding, int32_t flags);
KVObject KVFontDictNewCopiedFont(KVObject font, KVObject values);
KVObject KVEncodingNewFromPreDefEncoding(int32_t which);
KVObject KVEncodingNewFromKVCMap(KVObject cmap);
KVObject KVEncodingNewFromGlyphNames(const char* const* names, int32_t count, uint8_t flag);
KVObject KVEncodingNewFromCodePage(int32_t codePage);
KVObject KVEncodingNewFromcmap(int32_t platform, int32_t encoding, int32_t format,
                               int32_t language);
KVObject KVEncodingNewInstance(KVObject base, uint8_t baseFlag, const char* const* names,
                               uint8_t trueTypeNames, int32_t platform, int32_t encoding,
                               int32_t format, int32_t language, uint8_t flag);
KVObject KVNewPSFontGenerator(void* stream, int32_t flags);

// A new font set; empty when the font-set interface cannot be bound.
CKVFontSet KVFontSetNew(uint8_t flag);
// The matrix of six values may be null (identity), the encoding empty.
void KVComponentFontsAdd(KVObject components, const Tessel_NT_MT::CKVFontDict& font,
                         const float* matrix6, KVObject encoding);

// Probes: their argument when the interface can be bound, else 0.
intptr_t KVNewTextAvailable(intptr_t value);
intptr_t KVNewTextListAvailable(intptr_t value);
intptr_t KVPSFontGeneratorAvailable(intptr_t value);
