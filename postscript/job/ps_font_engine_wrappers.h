// Typed calls of the font engine's font-dict, font-instance and PostScript font generator members
// that the font download needs. Each binds its interface lazily, notes a returned error object as
// the thread's pending binder error and never raises; an interface that cannot be bound gives 0,
// false or an empty holder without calling anything.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_error.h"
#include "frame/binder/tessel_holders.h"
#include "frame/fontengine/kv_client.h"

namespace psfont_engine {

// Generator members as the download calls them.
// NewPSFontGenerator(out, font dict, output stream, flags, font name, mode, design vector, axis
// count, kind, warning procedure, warning constant, warning client data).
using NewGeneratorProc = TesselErr (*)(KVObject* out, KVObject font, TesselContainer stream,
                                       int32_t flags, TesselAtom name, int32_t mode,
                                       const float* designVector, int32_t axisCount, int32_t kind,
                                       void* warningProc, int32_t warningConstant,
                                       void* warningData);
// StreamProcSet(stream, procset kind, out VM, level-1 flag).
using StreamProcSetProc = TesselErr (*)(TesselContainer stream, int32_t kind, int32_t* vm,
                                        uint8_t level1);
// DownloadIncr(generator, glyph ids, count, glyph names or null, reserved, out VM). No glyph list:
// count 1 downloads the whole font, count 0 the font without glyphs.
using DownloadIncrProc = TesselErr (*)(KVObject generator, const int32_t* glyphIds, int32_t count,
                                       const char* const* glyphNames, int32_t reserved,
                                       int32_t* vm);
using ClearIncrGlyphListProc = TesselErr (*)(KVObject generator);
using GetDefaultDesignVectorProc = TesselErr (*)(KVObject font, float* vector, uint8_t* set);

}  // namespace psfont_engine

// The warning record a generator reports through: procedure, constant 15, client data.
struct KVGeneratorWarning {
  void* proc = nullptr;
  int32_t constant = 15;
  void* data = nullptr;
};

// Font-dict questions that the font model's queries do not ask; 0 or false when the interface
// cannot be bound.
bool KVFontDictIsCFF(KVObject font);
int32_t KVFontDictGetNumDesignAxes(KVObject font);
bool KVFontDictGetDefaultDesignVector(KVObject font, float* vector);

// A font instance with the identity matrix, the writing mode and the encoding; empty holder when
// the engine refuses.
CKVObjectRef KVFontInstanceNew(KVObject font, int32_t writingMode, KVObject encoding);
// The glyph of a one-byte code; 0 when there is none.
int32_t KVFontInstanceGetGlyphID(KVObject instance, uint32_t code);

// The number of glyphs a code gives; 0 when none.
int32_t KVFontInstanceGetNumGlyphIDs(KVObject instance, uint32_t code);
// The glyphs of a string of codes into a buffer of 12-byte records (glyph id first), as many as
// the buffer holds; the records stay as they are when the engine refuses.
void KVFontInstanceGetGlyphIDs(KVObject instance, const uint8_t* bytes, int32_t length,
                               const CTesselSharedBuffer& glyphs);

// Font values: a new values object, its font name, and a copy of a font dict under them; empty
// holders when the engine refuses.
CKVObjectRef KVFontValuesNew();
void KVFontValuesSetFontName(KVObject values, const char* name);
CKVObjectRef KVFontDictNewCopiedFontRef(KVObject font, KVObject values);

// A shared buffer of n zeroed 12-byte records; empty when n is negative, the size overflows or
// memory or the binder refuses.
CTesselSharedBuffer TesselSharedBuffNewArray(int32_t n);

// The generator; empty when the engine refuses or the interface cannot be bound.
CKVObjectRef KVPSFontGeneratorNew(KVObject font, TesselContainer stream, int32_t flags,
                                  int32_t mode, const float* designVector, int32_t axisCount,
                                  int32_t kind, const KVGeneratorWarning& warning);
// False only when the generator interface cannot be bound.
bool KVPSFontGeneratorStreamProcSet(TesselContainer stream, int32_t kind, int32_t* vm, bool level1);
void KVPSFontGeneratorDownloadIncr(KVObject generator, const int32_t* glyphIds, int32_t count,
                                   const char* const* glyphNames, int32_t* vm);
// As above, but 0 when the download returned an error object (handed to caught when given),
// else 1.
int32_t KVPSFontGeneratorDownloadIncrChecked(KVObject generator, const int32_t* glyphIds,
                                             int32_t count, const char* const* glyphNames,
                                             int32_t* vm,
                                             Tessel_NT_MT::CTesselError* caught = nullptr);
void KVPSFontGeneratorClearIncrGlyphList(KVObject generator);
