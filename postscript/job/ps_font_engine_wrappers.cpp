// Typed font-engine calls of the font download.
#include "postscript/job/ps_font_engine_wrappers.h"

#include <cstdint>

#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "support/core/as_memory.h"

using Tessel_NT_MT::CTesselError;

namespace {

// Zero is success. An error becomes the thread's pending one, or goes to the trap when one is set.
// The wrappers then go on with the defaults they put in their output variables.
void Note(TesselErr error) {
  if (error) TesselErrorNote(error);
}

// Reads one integer property through the given slot. A missing procedure table, a null font or a
// failing call that writes nothing gives 0, so callers cannot tell these from a real 0 without the
// pending error.
int32_t DictInt(KVObject font, uint32_t slot) {
  TesselProcs dict = GetKVFontDictProcs();
  if (!dict || !font) return 0;
  int32_t value = 0;
  Note(TesselSlot<KVFontDictGetInt32Proc>(dict, slot)(font, &value));
  return value;
}

// The engine's design-vector record of a font instance: {0, 15, 0}.
struct DesignVectorRecord {
  int32_t words[3] = {0, 15, 0};
};

}  // namespace

bool KVFontDictIsCFF(KVObject font) {
  TesselProcs dict = GetKVFontDictProcs();
  if (!dict || !font) return false;
  uint8_t value = 0;
  // The slot is called through the type of another query, which has the same shape: a font in, one
  // byte out.
  Note(TesselSlot<KVFontDictHasOutlinesProc>(dict, KVFontDictSlot::IsCFF)(font, &value));
  return value != 0;
}
int32_t KVFontDictGetNumDesignAxes(KVObject font) {
  return DictInt(font, KVFontDictSlot::GetNumDesignAxes);
}

// False means the engine set no vector. Without a procedure table or font, vector is left as the
// caller filled it, so the caller should initialise it first.
bool KVFontDictGetDefaultDesignVector(KVObject font, float* vector) {
  TesselProcs dict = GetKVFontDictProcs();
  if (!dict || !font) return false;
  uint8_t set = 0;
  Note(TesselSlot<psfont_engine::GetDefaultDesignVectorProc>(
      dict, KVFontDictSlot::GetDefaultDesignVector)(font, vector, &set));
  return set != 0;
}

// Makes the instance through which codes are mapped to glyph ids. The result is empty if the
// procedure table or font is missing or the engine hands nothing back.
CKVObjectRef KVFontInstanceNew(KVObject font, int32_t writingMode, KVObject encoding) {
  TesselProcs procs = GetKVFontInstanceProcs();
  if (!procs || !font) return {};
  // The writing mode shows in the matrix this engine takes: a vertical instance runs downwards.
  const float matrix[6] = {1, 0, 0, 1, 0, 0};
  (void)writingMode;
  DesignVectorRecord record;
  KVObject out = nullptr;
  Note(TesselSlot<KVFontInstanceNewFontInstanceProcV2>(procs, KVFontInstanceSlot::NewFontInstance)(
      &out, font, matrix, encoding, &record));
  // True takes over the reference the engine returned. With false the handle would add a second
  // one and the object would leak.
  return CKVObjectRef(out, true);
}

// Failure gives glyph 0, the same as an unmapped code. PSFontDownloadEncodingGlyphs therefore
// treats a failed lookup as the missing glyph and carries on.
int32_t KVFontInstanceGetGlyphID(KVObject instance, uint32_t code) {
  TesselProcs procs = GetKVFontInstanceProcs();
  if (!procs || !instance) return 0;
  int32_t glyph = 0;
  Note(TesselSlot<KVFontInstanceGetGlyphIDProc>(procs, KVFontInstanceSlot::GetGlyphID)(
      instance, code, &glyph));
  return glyph;
}

int32_t KVFontInstanceGetNumGlyphIDs(KVObject instance, uint32_t code) {
  TesselProcs procs = GetKVFontInstanceProcs();
  if (!procs || !instance) return 0;
  // Starts at zero, so a failed query reads as no glyphs for the code.
  int32_t count = 0;
  Note(TesselSlot<KVFontInstanceGetNumGlyphIDsProc>(procs, KVFontInstanceSlot::GetNumGlyphIDs)(
      instance, code, &count));
  return count;
}

void KVFontInstanceGetGlyphIDs(KVObject instance, const uint8_t* bytes, int32_t length,
                               const CTesselSharedBuffer& glyphs) {
  TesselProcs procs = GetKVFontInstanceProcs();
  // An empty buffer, which TesselSharedBuffNewArray returns when it fails, makes this do nothing.
  if (!procs || !instance || !glyphs.Get()) return;
  Note(TesselSlot<KVFontInstanceGetGlyphIDsProc>(procs, KVFontInstanceSlot::GetGlyphIDs)(
      instance, bytes, length, glyphs.Get()));
}

// The caller owns the returned values object, which is empty when the engine's dictionary
// procedures are missing.
CKVObjectRef KVFontValuesNew() {
  TesselProcs dict = GetKVFontDictProcs();
  if (!dict) return {};
  KVObject out = nullptr;
  Note(TesselSlot<KVFontValuesNewProc>(dict, KVFontDictSlot::FontValuesNew)(&out));
  return CKVObjectRef(out, true);
}

void KVFontValuesSetFontName(KVObject values, const char* name) {
  TesselProcs dict = GetKVFontDictProcs();
  // A null name leaves the values object without a name of its own.
  if (!dict || !values || !name) return;
  Note(TesselSlot<KVFontValuesSetFontNameProc>(dict, KVFontDictSlot::FontValuesSetFontName)(values,
                                                                                            name));
}

CKVObjectRef KVFontDictNewCopiedFontRef(KVObject font, KVObject values) {
  if (!font) return {};
  // The copy comes back with a reference that the handle takes over, while the caller keeps its
  // own on font and values.
  return CKVObjectRef(KVFontDictNewCopiedFont(font, values), true);
}

// Makes a zeroed buffer of n records of 12 bytes: n = 3 gives 36 bytes. A negative n, a size that
// would overflow or a failed allocation gives an empty buffer.
CTesselSharedBuffer TesselSharedBuffNewArray(int32_t n) {
  constexpr size_t kRecord = 12;
  // The division avoids the overflow it tests for. With a 32-bit size_t the limit is 357913941
  // records.
  if (n < 0 || static_cast<uint64_t>(n) > SIZE_MAX / kRecord) return CTesselSharedBuffer();
  const size_t size = static_cast<size_t>(n) * kRecord;
  // Zero records still allocate one byte, because a zero-size allocation may return null and would
  // look like a failure. The buffer's recorded size stays 0.
  void* data = ASCalloc(size ? size : 1, 1);
  if (!data) return CTesselSharedBuffer();
  // The buffer owns the records from here, also when the binder refuses it.
  return CTesselSharedBuffer(size, data, &ASFree, 0);
}

// Makes a generator that writes the font's PostScript into stream. designVector may be null when
// axisCount is 0. Callers must test the result, since failure shows as an empty handle and a noted
// error.
CKVObjectRef KVPSFontGeneratorNew(KVObject font, TesselContainer stream, int32_t flags,
                                  int32_t mode, const float* designVector, int32_t axisCount,
                                  int32_t kind, const KVGeneratorWarning& warning) {
  TesselProcs procs = GetKVPSFontGeneratorProcs();
  if (!procs || !font) return {};
  KVObject out = nullptr;
  Note(TesselSlot<psfont_engine::NewGeneratorProc>(
      procs, KVPSFontGeneratorSlot::NewPSFontGenerator)(&out, font, stream, flags, nullptr, mode,
                                                        designVector, axisCount, kind, warning.proc,
                                                        warning.constant, warning.data));
  return CKVObjectRef(out, true);
}

// True says that the engine was called, not that it succeeded: its error goes through Note.
bool KVPSFontGeneratorStreamProcSet(TesselContainer stream, int32_t kind, int32_t* vm,
                                    bool level1) {
  TesselProcs procs = GetKVPSFontGeneratorProcs();
  if (!procs) return false;
  Note(TesselSlot<psfont_engine::StreamProcSetProc>(procs, KVPSFontGeneratorSlot::StreamProcSet)(
      stream, kind, vm, level1 ? 1 : 0));
  return true;
}

// glyphIds, glyphNames and vm may be null. Without glyphIds no glyph list is given, which is how
// the whole-font downloads call it.
void KVPSFontGeneratorDownloadIncr(KVObject generator, const int32_t* glyphIds, int32_t count,
                                   const char* const* glyphNames, int32_t* vm) {
  TesselProcs procs = GetKVPSFontGeneratorProcs();
  if (!procs || !generator) return;
  Note(TesselSlot<psfont_engine::DownloadIncrProc>(procs, KVPSFontGeneratorSlot::DownloadIncr)(
      generator, glyphIds, count, glyphNames, 0, vm));
}

// Runs one download and turns its noted error into an answer of 1 or 0. A null generator makes no
// call, leaves the trap empty and so answers 1, which is why callers test the generator first.
int32_t KVPSFontGeneratorDownloadIncrChecked(KVObject generator, const int32_t* glyphIds,
                                             int32_t count, const char* const* glyphNames,
                                             int32_t* vm, CTesselError* caught) {
  // The trap sees this download's error alone, not one that an earlier call left pending.
  CTesselError trap;
  TesselSetErrorTrap(&trap);
  KVPSFontGeneratorDownloadIncr(generator, glyphIds, count, glyphNames, vm);
  // The trap is a local variable, so it must be unset before the return, or a later error would be
  // written to a dead object.
  TesselSetErrorTrap(nullptr);
  // The caller's copy is also written on success, when it is empty. PSFontDownloadEncodingGlyphs
  // reads it to recognise the failure it may retry.
  if (caught) *caught = trap;
  return trap.Empty() ? 1 : 0;
}

// A null generator is accepted and ignored, as with the other calls here.
void KVPSFontGeneratorClearIncrGlyphList(KVObject generator) {
  TesselProcs procs = GetKVPSFontGeneratorProcs();
  if (!procs || !generator) return;
  Note(TesselSlot<psfont_engine::ClearIncrGlyphListProc>(
      procs, KVPSFontGeneratorSlot::ClearIncrGlyphList)(generator));
}
