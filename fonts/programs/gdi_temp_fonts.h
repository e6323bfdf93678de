// Temporary TrueType copies of PDF fonts for GDI printing: the font shown on the GDI printing path
// is replaced by a TrueType font registered with GDI, either the font's own embedded TrueType
// program under a new name or a file built from the engine's glyph outlines. Per thread, each
// (engine font, encoding) pair is converted once, or refused once.
#pragma once

#include "fonts/model/engine/engine_handles.h"
#include "fonts/model/pd_font.h"
#include "frame/binder/tessel_holders.h"
#include "platform/kernova/kernova.h"
#include "support/core/as_containers.h"
#include "support/core/as_errors.h"

using Tessel_NT_MT::CKVFontDict;

// A font whose outlines or names do not qualify for a temporary font.
constexpr ASErrorCode kGDIErrNotConvertible = 0x20030001;
// The output kind of the GDI printing path.
constexpr ASInt32 kGDIPrintOutputKind = 5;
// Flags of PDFontMakeGDITrueType: no font built from outlines, no embedded program registered.
constexpr ASInt32 kGDINoBuiltFont = 1;
constexpr ASInt32 kGDINoEmbeddedProgram = 2;

struct GDITempFontKey {
  KVObject font;
  KVObject encoding;
};

struct GDITempFontRecord {
  KVLogFontA logFont;  // as the registration filled it
  ASUns16 slot;        // of the GDI font cache; kGDIFontCacheNoSlot when none
  ASUns32 position;    // the last read position
  ASUns32 totalSize;   // of the font data, 0 until known
};

struct GDITempFontEntry {
  CKVFontDict* font;  // holder of the new engine font, owned
  void* reserved;     // always null
  char* resourcePath;  // the "ZTS" file, owned
  char* trueTypePath;  // the "ZTR" file, owned
  GDITempFontRecord* record;  // owned
  PDDoc doc;                  // the document of the PDF font (not owned)
  ASUns8 spaceCode;
  ASUns16 remapped;  // 1: built from outlines, shown codes remapped
};

// The calling thread's two tables (made on first use): converted keys and refused keys.
struct GDITempFontState {
  ASHashTable* fonts;    // GDITempFontKey -> GDITempFontEntry
  ASHashTable* refused;  // GDITempFontKey -> ASUns16 1
};

// The font to show with into *result: F itself or the temporary font made for (F, E). On the GDI
// printing path (kind 5) a remapped font rewrites the string in place. Failures after the checks
// are swallowed: the key is refused and F is the result.
void PDFontMakeGDITrueType(CKVFontDict* result, const CKVFontDict& F, const CKVObjectRef& E,
                           ASInt32 outputKind, ASUns8* bytes, ASInt32 length, PDFont P,
                           ASInt32 flags);
// Writes a TrueType file of F's glyph outlines under encoding E (codes 33..255 reversed, see
// GDITempFontRemapString): 1 when built, 0 when the outlines do not qualify (no outline, or an
// outlined space); raises 0x400A0012 when the file cannot be opened, 0x400A0006 when it cannot
// be built or written.
ASInt32 GDITempFontBuild(const char* trueTypePath, const char* const* glyphNames,
                         const CKVFontDict& F, const CKVObjectRef& E, const char* familyName);
// Rewrites shown codes to the numbering of a built font: the space code becomes 32, any other
// byte c above 32 becomes 288 - c.
void GDITempFontRemapString(ASUns8* bytes, ASInt32 length, ASUns8 spaceCode);

// Releases the temporary font of the key, if any (deleting its files as its document permits), or
// forgets that the key was refused.
void GDITempFontReleasePair(const CKVFontDict& font, const CKVObjectRef& encoding);
void GDITempFontReleaseByKey(const GDITempFontKey* key);
// Releases every temporary font of the thread with deletion permitted, frees both tables and
// sweeps the temporary folder.
void GDITempFontThreadEnd();
// The single release: each argument may be null. The font holder is deleted; the paths and the
// record are freed.
void GDITempFontRelease(CKVFontDict* font, char* trueTypePath, const GDITempFontKey* key,
                        ASBool deletionPermitted, char* resourcePath, GDITempFontRecord* record);

// The calling thread's tables, or null before its first temporary font (borrowed).
GDITempFontState* GDITempFontStateGet();
// Gives the engine binding the conversion and its release (the core start calls it).
void GDITempFontsFillConverterProcs();

// The binder data store that serves a registered temporary font's data to the font engine, 512
// bytes a block, through the GDI font cache.
class TTFontStmDataStoreAdaptor : public Tessel_NT_MT::TesselDataStoreImpl {
 public:
  explicit TTFontStmDataStoreAdaptor(GDITempFontRecord* record) : record_(record) {}
  bool IsValid() const { return record_ != nullptr; }
  void GetBlock(uint32_t index, const void** data, uint32_t* size) override;
  uint64_t GetSize() override;

 private:
  GDITempFontRecord* record_;  // borrowed from the entry
  ASUns8 block_[512] = {};
};
