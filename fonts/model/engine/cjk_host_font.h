// Composite font records of CJK host fonts: the CMap, component names, matrices and encodings
// the font engine assembles a host font of a CJK collection from, the per-thread encodings of
// the four host CMaps, host encodings per script and the vertical variants of host fonts.
// Scripts are 1 (Japanese), 2 (Traditional Chinese), 3 (Korean) and 25 (Simplified Chinese).
#pragma once

#include <cstddef>

#include "frame/fontengine/kv_client.h"
#include "support/core/as_fixed.h"
#include "support/core/as_types.h"

struct CMapRec;
struct CompositeComponents;
struct EngineFontCompositeProcs;

// A counted array of engine references: the count, then that many references (null allowed).
struct alignas(KVObject) KVObjectArray {
  ASInt32 count;
};
// A zero-filled array; raises 0x40000002.
KVObjectArray* KVObjectArrayNew(ASInt32 count);
// Borrowed: the references that follow the count.
KVObject* KVObjectArrayItems(KVObjectArray* array);
// Releases the references from the last to the first, frees the block and clears the pointer.
void KVObjectArrayFree(KVObjectArray** array);

constexpr ASInt32 kCJKHostRequestCID = 2;
constexpr size_t kCJKHostNameSize = 64;

// What the font model asks a host font for.
struct CJKHostFontRequest {
  ASInt32 script;
  void* passed;          // handed on to the record unchanged
  const char* fontName;  // the requested font, or null
  ASBool altFlag;        // the second component is altName
  const char* altName;
  ASInt32 kind;  // kCJKHostRequestCID, or host-encoded
  ASInt32 supplement;
  ASInt32 glyphCount;
  char defaultName[kCJKHostNameSize];
  ASFixed baselineShift;
};

struct CJKHostFontRec {
  ASInt32 count;
  ASInt32 glyphCount;
  char** names;      // count owned copies
  KVObject* fonts;   // count references (null when not found), or null when not resolved
  char* cmapName;    // owned
  CMapRec* cmap;     // one use, when resolved
  ASInt32 supplement;
  float** matrices;  // null, or count owned matrices of six values (null entries allowed)
  KVObjectArray* encodings;  // owned, may be null
  void* passed;
};

// Null when the font set has no CMap of the name; engine errors become the pending error.
CJKHostFontRec* CJKHostFontNew(const CJKHostFontRequest* request);
// Takes the encodings array in every case (freed when no record results). Null when the
// thread's font set has no CMap of the name; raises 0x40000002, freeing what it had made.
CJKHostFontRec* CJKHostFontRecNew(const char* cmapName, const char* const* names, ASInt32 count,
                                  const float* const* matrices, KVObjectArray* encodings,
                                  ASInt32 glyphCount, ASInt32 supplement, void* passed,
                                  ASBool resolve);
void CJKHostFontFree(CJKHostFontRec* record);

// "<registry>-<ordering>-H-CID" and "-H-Host" of the script's collection; other scripts leave
// the buffer as it is.
void CJKCIDCMapName(ASInt32 script, char* buffer, size_t size);
void CJKHostCMapName(ASInt32 script, char* buffer, size_t size);

// The thread's encodings of the four host CMaps, made once; freed at the thread's font end.
void CJKCMapEncodingsInit();
void CJKCMapEncodingsEnd();
// Borrowed: the thread's table (4 rows of 13), or null before the first use.
KVObjectArray* CJKCMapEncodingsGet();
// A new 13-entry array with its own references to the script's row; null for another script.
KVObjectArray* CJKCMapEncodingsForScript(ASInt32 script);

// An encoding of the thread's host glyph names with the script's substitutions (owned
// reference); null for another script.
void CJKHostEncodingNew(KVObject* out, ASInt32 script);
// A 5-entry array whose entry 1 is the request's host encoding; null when there is none.
KVObjectArray* CJKHostEncodingArray(const CJKHostFontRequest* request);

// The name of the font's vertical variant for the request's script when the thread's font set
// has it, else the font name; at most 63 characters and a NUL. A name too long for its suffix
// is answered cut to 63 without a look-up.
void CJKFindVerticalFont(const CJKHostFontRequest* request, const char* fontName,
                         char buffer[kCJKHostNameSize]);

// The component list of a CJK Type 0 font over its collection's default host font, as the
// engine resolution composes it; the procedures it uses unless others are set.
const EngineFontCompositeProcs* CJKHostCompositeProcs();
