// Engine font handles: the thread's table from handle to engine font record, the TrueType build
// of a record, its components, the font-kind classification and the name of the font used.
#pragma once

#include <string>
#include <vector>

#include "fonts/model/engine/engine_encodings.h"
#include "fonts/model/pd_font.h"
#include "frame/fontengine/kv_client.h"

struct DeviceFontEntry;
struct EmbeddedFontCacheEntry;

using Tessel_NT_MT::CKVFontDict;

// The font's name list and whether it is a vertical font.
struct EngineFontNames {
  const char* const* names;  // the first is the font's name
  ASBool vertical;
};

// Made and filled by the font-instance builder; owned by the thread's handle table.
struct EngineFontRecord {
  CKVFontDict font;
  CKVObjectRef encoding;
  std::vector<float> advances;
  ASUns32 flags = 0;
  CKVObjectRef styleHolder;
  ASInt32 styleWords[3] = {};
  const EngineFontNames* names = nullptr;  // borrowed
  ASUns8 synthStyle = 0;
  ASUns8 requestedStyle = 0;
  std::string nameOverride;  // empty: none
  ASInt32 technology = -1;
  void* extra = nullptr;
  // Uses the record holds, given back when its font lets the handle go: the embedded-font cache
  // entry (with its name in use), the device font, the shared encoding of the key.
  EmbeddedFontCacheEntry* cached = nullptr;
  DeviceFontEntry* device = nullptr;
  PDFontEncodingKey encodingKey{};
  bool encodingShared = false;
  std::string uniqueName;  // a name in use that only this record's font carries
  // 2 or 3: the font is an instance of its shadow font (a substitute made over a base font), and
  // a PostScript job sends the shadow font in its place; 0 otherwise.
  ASUns8 infoKind = 0;
};

// The string a font is shown with on the GDI printing path: the caller's private copy, which the
// converter may rewrite to the codes of the font it answers.
struct EngineFontShownString {
  ASUns8* bytes;
  ASInt32 length;
  PDFont font;
};

// The TrueType converter of the font-programs layer (filled when it starts; until then no font is
// built). Builds the TrueType version of an engine font under an encoding for an output kind;
// flags is the caller's flag word; the result flag out.
struct EngineFontConverterProcs {
  CKVFontDict (*build)(const CKVFontDict& font, const CKVObjectRef& encoding, ASInt32 option,
                       const EngineFontShownString* shown, ASInt32 flags, ASInt32 v2, ASInt32 v3,
                       ASInt32* resultFlag);
  // Forgets what was built for the pair when a record of it goes away; may be null.
  void (*releasePair)(const CKVFontDict& font, const CKVObjectRef& encoding);
};
void EngineFontSetConverterProcs(const EngineFontConverterProcs* procs);

// Takes the record; handles count from 1 per thread and are never reused.
ASInt32 EngineFontHandleNew(EngineFontRecord* record);
EngineFontRecord* EngineFontHandleFind(ASInt32 handle);
// Frees the thread's records (thread stop, after the caches they use are gone).
void EngineFontHandlesFree();
// Records still in the handle table.
ASInt32 EngineFontHandleCount();

void* PDFontGetEngineExtra(PDFont font);

struct EngineFontStyleRecord {
  CKVObjectRef holder;
  ASInt32 words[3];
  ASUns32 flags;
};
struct EngineFontInfoRecord {
  CKVObjectRef encoding;
  ASInt32 count;
  float* advances;  // null, or room for the record's count
  void* extra;
  ASUns8 kind;    // the record's info kind: 2 or 3 for an instance its shadow font stands for
  ASUns32 flags;  // the record's property word (0x10 among them)
};
// shown: the string shown with the font, or null.
ASInt32 PDFontBuildTrueType(ASInt32 handle, ASInt32 option, CKVFontDict* out,
                            EngineFontInfoRecord* info, EngineFontStyleRecord* style,
                            const EngineFontNames** names, ASInt32 v1, ASInt32 v2, ASInt32 v3,
                            const EngineFontShownString* shown = nullptr);
// Advances as 16.16 values (at most *count in, the record's count out); flags 8 and 0x10 from
// record bits 3 and 4. Returns the record's count of advance values, 0 for an unknown handle.
ASInt32 EngineFontGetTrueType(ASInt32 handle, const void* data, CKVFontDict* outFont,
                              CKVObjectRef* outEncoding, ASFixed* advances, ASInt32* count,
                              ASUns32* flags);
ASBool EngineFontGetComponent(ASInt32 handle, CKVFontDict* out, ASInt32 index);
CKVFontDict PDFontGetFirstComponentFont(PDFont font);

ASUns32 EngineFontClassify(ASInt32 handle, ASAtom subtype, ASAtom* kind);
ASUns32 PDFontGetUsedFontName(PDFont font, char* buffer, ASInt32 size, ASAtom* kind);
