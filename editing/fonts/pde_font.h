// Editable fonts: one object per Cos font dictionary per document, with what the layer must know
// quickly about the font (name, subtype, descendant, descriptor, encoding, writing mode, width
// caches) and, for fonts made for writing, the system font and engine instances the dictionary is
// completed from later.
#pragma once

#include "cos/cos.h"
#include "editing/fonts/pde_sys_encoding.h"
#include "editing/pde_font_attrs.h"
#include "editing/pde_object.h"
#include "editing/pde_resource_ops.h"
#include "frame/fontengine/kv_client.h"

struct CMapRec;
struct PEDataBufferRec;
struct PDEFontCIDWidths;

// Bits of the flags word.
enum : ASUns32 {
  kPDEFontEmbed = 0x1,
  kPDEFontSubset = 0x2,
  kPDEFontUsedWidthsOnly = 0x10,
  kPDEFontTwoByteCodes = 0x20,
  kPDEFontAllGlyphWidths = 0x80,
  kPDEFontOpenType = 0x100,
  kPDEFontWidthsPending = 0x10000,
  kPDEFontToUnicodePending = 0x20000,
  kPDEFontProgramPending = 0x40000,
  kPDEFontPendingWrites = 0x70000,
  kPDEFontNoSubsetting = 0x1000000,
  kPDEFontFromDict = 0x10000000,
  kPDEFontForWriting = 0x40000000,
};

struct _t_PDEFont {
  _t_PDEObject header;
  CosObj dict;
  ASAtom name;  // -1 for a Type3 font without /Name
  PDEObject descriptor;  // type-36 wrapper of the FontDescriptor, one reference; null when none
  ASAtom subtype;
  ASUns32 stdFlags;  // bit 0: a standard font name or alias
  CosObj descendant;
  ASAtom descendantSubtype;
  ASUns32 flags;
  ASUns32 savedFlags;
  PDESysFont sysFont;        // one reference, or null
  PDESysEncoding encoding;   // one reference, or null
  KVObject engineEncoding;   // counted engine references, or null
  KVObject instance;         // horizontal, size 1000
  KVObject verticalInstance;
  KVObject thirdInstance;
  CMapRec* toUnicode;  // parsed on first use
  PEDataBufferRec* scratch;
  float* widths;                // 256, simple fonts
  PDEFontCIDWidths* cidWidths;  // Type0
  ASInt32 defaultWidth;
  ASInt32 verticalOrigin;
  ASInt32 verticalAdvance;
  ASInt32 memberCount;
  PDEFont* members;  // ComposedFont: one reference each
  ASInt16 wMode;
  ASInt16 hasVertFeature;
  struct ASHashTable* unicodeOverrides;
  ASInt32 overrideCount;
  struct ASHashTable* usedCodes;
};

// ---- Creation ----
// The cached font of the dictionary with one more reference, else a new one entered in the cache.
PDEFont PDEFontNewFromCosDict(CosObj dict, ASUns32 flags);
// Raises 0x40000003 for a null pointer; flags 0x10000000.
PDEFont PDEFontFromCosObj(const CosObj* dict);

// The encoding object of the font's dictionary (Type0: a CMap name or stream, else 0x40000003).
PDESysEncoding PDESysEncodingFromFont(PDEFont font);

// ---- Accessors (checked: 0x40100002 for anything but a font) ----
void PDEFontGetCosObj(PDEFont font, CosObj* out);
ASAtom PDEFontGetNameAtom(PDEFont font);
ASBool PDEFontIsStandardFont(PDEFont font);
ASAtom PDEFontGetSubtype(PDEFont font);
// Borrowed.
PDESysEncoding PDEFontGetEncodingObj(PDEFont font);
// 0x40000003 unless Type0.
ASAtom PDEFontGetDescendantSubtype(PDEFont font);
ASUns32 PDEFontGetPendingWrites(PDEFont font);
// Fills at most size bytes of the record and zero-fills the rest of the caller's buffer. The box
// holds plain integers (thousandths of text space), not the 16.16 values of system fonts.
void PDEFontGetAttrsRec(PDEFont font, PDEFontAttrsRec* out, ASUns32 size);

// ---- Accessors without the check ----
CosObj PDEFontGetDescendantCosObj(PDEFont font);
CosObj PDEFontGetDescriptorCosObj(PDEFont font);
// Borrowed: member font of a ComposedFont; 0x40000003 for an index outside the members.
PDEFont PDEFontGetSubFont(PDEFont font, ASInt32 index);
ASBool PDEFontUsesTwoByteCodes(PDEFont font);
ASInt16 PDEFontGetWMode(PDEFont font);
double PDEFontGetVerticalOriginY(PDEFont font);
CosObj PDEFontGetFontFile(PDEFont font);
ASBool PDEFontHasFontFile(PDEFont font);
// 0x40100014 when FontMatrix is not an array of at least six numbers.
void PDEFontGetFontMatrix(PDEFont font, double matrix[6]);
// One reference added for the caller; null when none.
void PDEFontGetEngineInstance(KVObject* out, PDEFont font);
void PDEFontGetEngineAltInstance(KVObject* out, PDEFont font);

// ---- Helpers on font dictionaries ----
void PDEFontCopyNameAndSubtype(PDEFont font, PDEFont other);
CosObj PDEFontReadWidthsEntries(PDEFont font, ASInt32* firstChar, ASInt32* lastChar);
void PDEFontWriteWidthsEntries(PDEFont font, CosObj widths, ASInt32 firstChar, ASInt32 lastChar);

// ---- Changes ----
void PDEFontSetDescriptor(PDEFont font, CosObj descriptor);
void PDEFontSetEncodingObj(PDEFont font, PDESysEncoding encoding);
void PDEFontAttachSysFont(PDEFont font, PDESysFont sysFont);
// Borrowed: the font's system font, made from its embedded program when it has none yet.
PDESysFont PDEFontGetAttachedSysFont(PDEFont font);
// Checks the font and raises 0x40000003.
void PDEFontUnsupported(PDEFont font);
// An engine encoding made for the font's system font and encoding, with one reference and one use
// of the encoding object for the caller; null when the font has no encoding object. The caller
// gives both back with PDEFontReleaseEncodingHandle.
KVObject PDEFontGetEngineEncodingRef(PDEFont font);
void PDEFontReleaseEncodingHandle(PDEFont font, KVObject handle);
// Frees the block the block's first word points to, then the block; null is ignored.
void PDEFreeBlockPair(void* block);

// ---- Metrics, widths and codes (pde_font_metrics.cpp) ----
void PDEFontEnsureWidths(PDEFont font);
// Simple fonts only (Type0: 0x40000003): floor(w + 0.5) of each cached width.
void PDEFontGetCodeWidths(PDEFont font, ASInt16 widths[256]);
// Width of a CID of a Type0 font: the W entry, else DW.
ASInt32 PDEFontGetCIDWidth(PDEFont font, ASUns16 cid);
ASInt32 PDEFontGetStringWidthEx(PDEFont font, const ASUns8* bytes, ASInt32 length,
                                ASBool twoByte);
ASInt32 PDEFontGetStringWidth(PDEFont font, const ASUns8* bytes, ASInt32 length);
ASInt32 PDEFontCountCodes(PDEFont font, const ASUns8* bytes, ASInt32 length);
ASInt32 PDEFontGetCodeOffset(PDEFont font, const ASUns8* bytes, ASInt32 length, ASInt32 n,
                             ASInt32* codeLength);
// False for Type0 fonts; else the encoding's 256 glyph names as atoms.
ASBool PDEFontGetGlyphNameAtoms(PDEFont font, ASAtom atoms[256]);
// True when the result needs more than *size bytes (*size is not changed); bytes are written
// while they fit.
ASBool PDEFontCodesToUnicode(PDEFont font, const ASUns8* bytes, ASInt32 length, ASUns8* out,
                             ASInt32* size);
// The function-table entry: the same answer as the operation above.
ASBool PDEFontCodesToUnicodeEntry(PDEFont font, const ASUns8* bytes, ASInt32 length, ASUns8* out,
                                  ASInt32* size);
// Engine helpers.
ASUns32 PDEFontDecodeCID(CMapRec* cmap, const ASUns8 code[4], ASBool twoByte);
ASUns32 PDEFontDecodeNextCID(CMapRec* cmap, const ASUns8* bytes, ASInt32 length,
                             ASInt32* consumed);
// The advance at size 1000 of what the engine instance's encoding maps the code to.
ASInt16 PDEFontGetGlyphAdvance(PDEFont font, ASInt32 code);
// Frees the width caches (destruction).
void PDEFontFreeWidths(PDEFont font);

// ---- Start and end on a thread ----
void PDEFontInit();
void PDEFontTerm();
