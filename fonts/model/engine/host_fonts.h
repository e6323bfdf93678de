// Host fonts through GDI: the thread's GDI font context, temporary font resources that make an
// embedded TrueType program a host font, the face-name check, block reads of host font data, the
// host font-name callback and the attribute record of a host font.
#pragma once

#include <string>

#include "frame/fontengine/kv_client.h"
#include "platform/kernova/kernova.h"
#include "support/core/as_atoms.h"
#include "support/core/as_types.h"

// The TrueType side of host fonts (the font-programs layer fills these when it starts; until
// then names cannot be read, no host font is made and no data is copied).
struct HostFontTrueTypeProcs {
  // Three names of 31 bytes, the name table's weight and style flags (bit 0 bold, bit 1
  // italic) of a TrueType file; greater than 0 on success.
  ASInt32 (*readNames)(const char* path, char names[3][31], ASInt32* weight, ASUns32* styleFlags);
  // The host font of a logical-font record, created when asked; null when there is none.
  void* (*selectFont)(const KVLogFontA* logFont, ASBool create);
  void (*deleteFont)(const KVLogFontA* logFont);
  // A memory copy of the font's data (borrowed) and its size, or null.
  const void* (*dataCopy)(const KVLogFontA* logFont, ASUns32* size);
  void (*start)();
  void (*end)();
  void (*releaseFonts)();
  void (*docWillClose)(void* doc);
};
void HostFontSetTrueTypeProcs(const HostFontTrueTypeProcs* procs);

// The host resource of an embedded TrueType program.
struct HostFontResource {
  char trueTypePath[260];
  char resourcePath[260];
  void* file;  // the open output file (a stdio FILE), or null
  KVLogFontA logFont;
  ASUns32 dataSize;
  ASUns32 position;
};

// The folder of the temporary file system's temporary names, with its final "/"; "" when none.
std::string HostFontTempFolder();

void HostFontContextStart();
void HostFontContextEnd();
void* HostFontContextDC();
void* HostFontContextSelected();
// Null selects the stock system font; the previous font, or null when that was the stock font.
void* HostFontSelect(void* font);
// Whether embedded TrueType programs stay in memory (the context has started).
ASBool HostFontContextActive();

// Raises 0x400A0012 when the TrueType file cannot be opened (both names are then removed).
void HostFontResourceBegin(HostFontResource* resource);
// False on a short write; an empty block succeeds.
ASBool HostFontResourceWrite(HostFontResource* resource, const void* data, ASUns32 size);
void HostFontResourceEnd(HostFontResource* resource);
// Kind 3 only; false marks the load failed. Both files are hidden either way.
ASBool HostFontRegisterResource(HostFontResource* resource, ASInt32 kind);
ASBool HostFontMakeResource(const char* trueTypePath, const char* resourcePath,
                            KVLogFontA* logFont);
ASBool HostFontFaceExists(KVLogFontA* logFont, const char* alternative, const char* name);
// Reads at most *count bytes at *position into buffer (null: only the count); *count becomes the
// number of bytes given.
void HostFontGetData(void* buffer, ASUns32* count, const KVLogFontA* logFont, void** handle,
                     ASUns32* size, ASUns32* position);
void HostFontResourceRelease(HostFontResource* resource, ASInt32 kind);
// The same read of a face GDI holds of its own, through a device context made for the call.
void HostFontSystemData(void* buffer, ASUns32* count, const KVLogFontA* logFont, ASUns32* size,
                        ASUns32* position);

// The host font-name callback record.
struct HostFontNameCallback {
  ASInt32 (*name)(KVObject engineFont, char* buffer, ASInt32 size);
  void (*free)(HostFontNameCallback* record);
};
HostFontNameCallback* HostFontNameCallbackNew();
// Installs the record as the thread's current one; the previous record is freed first.
void HostFontNameCallbackSet(HostFontNameCallback* record);
// The names the core start knows the two operations by.
inline HostFontNameCallback* PDHostFontAccessNew() { return HostFontNameCallbackNew(); }
inline void PDSetHostFontAccess(HostFontNameCallback* record) { HostFontNameCallbackSet(record); }
HostFontNameCallback* HostFontAuxCallbackNew();
// Frees the thread's callback records (thread stop).
void HostFontCallbacksFree();
ASInt32 HostFontGetFaceName(KVObject engineFont, char* buffer, ASInt32 size);
ASAtom HostFontFaceNameAtom(const ASUns16* faceName);

struct HostFontAttributes {
  ASInt32 weight;
  ASUns8 filled;
  ASUns8 italic;
  ASInt32 script;
  ASAtom genericFamily;  // -1 as an atom value when unknown
  ASAtom family;
};
void HostFontFillAttributes(const Tessel_NT_MT::CKVFontDict& font, HostFontAttributes* out);
