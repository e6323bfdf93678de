// System fonts: one font of the font engine (installed and listed by the catalogue, made for one
// engine font, or loaded from a font program) with the facts an editable font is made from.
#pragma once

#include "cos/cos.h"
#include "editing/fonts/pde_sys_encoding.h"
#include "editing/pde_font_attrs.h"
#include "frame/fontengine/kv_client.h"
#include "support/core/as_fixed.h"

// Kinds: the engine's technology, 55 for a Type 1 font with design axes.
enum : ASInt32 {
  kPDESysFontType1 = 0,
  kPDESysFontTrueType = 1,
  kPDESysFontCID = 2,
  kPDESysFontOther = 3,
  kPDESysFontComposite = 4,
  kPDESysFontMultipleMaster = 55,
  kPDESysFontAnyKind = 0x40000000,
};

struct PDESysFontMetrics {
  ASUns32 flags;
  ASFixed left, top, right, bottom;  // thousandths of the em, y upwards
  ASInt16 missingWidth, stemV, stemH, capHeight, xHeight, ascent, descent, leading, maxWidth,
      avgWidth, italicAngle;
};

struct PDESysFontAttrs {
  ASAtom subtype;
  ASAtom descendant;  // -1 for simple fonts
  ASAtom defaultEncoding;
  ASAtom name;
  ASAtom nativeName;
  ASAtom language;  // -1
  ASAtom registry, ordering;
  ASInt32 supplement;
  ASInt32 cantEmbed;
  ASInt32 reserved;  // -1
  ASUns32 embedding;  // bit 0: may not be embedded, bit 1: may not be subset
  ASInt32 programKind;
};

struct PDESysFontInfo {
  ASAtom name;
  ASAtom subtype;
  ASAtom charSet;
  ASAtom encoding;
  ASInt16 wMode;
};

// The platform record: its size, the address of the logical font that follows, two zero words.
struct PDESysFontPlatformRecord {
  ASUns32 size;
  KVLogFontA* logFont;
  ASUns32 reserved[2];
  KVLogFontA logFontData;
};

struct _t_PDESysFont {
  _t_PDEObject header;
  ASAtom name;      // the name it was made under, -1 for none
  ASAtom baseName;  // written as BaseFont
  KVObject engine;  // one reference, or null
  ASInt32 kind;
  PDESysFontMetrics* metrics;
  ASInt16 defaultVector;
  ASInt32 vectorLength;
  float* vector;
  ASInt32 componentCount;
  KVObject* components;  // count-prefixed, one reference each
  double* matrices;      // six per component
  const ASUns8* mapping;  // 4 bytes into mappingBuffer, null without data
  ASUns8* mappingBuffer;
  ASInt32 mappingSize;
  PDESysFontAttrs* attrs;
  ASInt16 vertical;
  ASAtom nativeName;
};

// ---- Creation and destruction ----
// A new font over the engine font (a reference is added), count 1, in no document.
PDESysFont PDESysFontNew(KVObject engine, ASAtom name, ASInt32 kind, ASInt16 vertical);
PDESysFont PDESysFontCopyWithDesignVector(PDESysFont font, ASAtom name, const float* vector);
// The kind of an engine font: its technology, 55 for technology 0 with design axes.
ASInt32 PDESysFontKindOfEngineFont(const Tessel_NT_MT::CKVFontDict& engine);

// ---- Queries ----
ASAtom PDESysFontGetName(PDESysFont font);
// Borrowed, or null.
KVObject PDESysFontGetEngineFont(PDESysFont font);
ASInt32 PDESysFontGetKind(PDESysFont font);
void PDESysFontCopyAttrs(PDESysFont font, PDEFontAttrsRec* buffer, ASUns32 size);
void PDESysFontCopyInfo(PDESysFont font, PDESysFontInfo* buffer, ASUns32 size);
void PDESysFontCopyMetrics(PDESysFont font, PDESysFontMetrics* buffer, ASUns32 size);
void PDESysFontGetStdEncoding(PDESysFont font, ASAtom* encoding);
void PDESysFontCopyWidths(PDESysFont font, ASInt16* widths);
void PDESysFontComputeWidths(PDESysFont font, ASInt16* widths);
void PDESysFontGetROS(PDESysFont font, ASAtom* registry, ASAtom* ordering, ASInt32* supplement);
ASBool PDESysFontIsCJK(PDESysFont font);
ASBool PDESysFontIsLatin(PDESysFont font);
// Subtype and descendant subtype (-1 where none is named).
void PDESysFontSubtypes(PDESysFont font, ASAtom* subtype, ASAtom* descendant);
ASAtom PDESysFontDefaultEncoding(PDESysFont font);
void PDESysFontGetDesignVector(PDESysFont font, const float** vector, ASInt32* length,
                               ASInt16* isDefault);
// Owned by the caller (ASFreeIfNotNull); null when memory is short or the engine font cannot be
// referenced.
PDESysFontPlatformRecord* PDESysFontNewPlatformRecord(PDESysFont font);
CosObj PDESysFontNewDescriptorDict(PDESysFont font, CosDoc doc);
// True when the full name has characters above 127 and translates through the font's code page.
ASBool PDESysFontGetNativeName(const Tessel_NT_MT::CKVFontDict& engine, char* buffer,
                               ASInt32 size);
ASInt32 PDESysFontCheckEncoding(PDESysFont font, PDESysEncoding encoding);
ASInt32 PDESysFontEncodingFlags(PDESysFont font, PDESysEncoding encoding, ASInt32 flags);
ASInt32 PDESysFontMatchEncoding(PDESysFont font, PDESysEncoding encoding);
// Composite fonts.
ASInt32 PDESysFontGetComponentCount(PDESysFont font);
// Borrowed: the count-prefixed array.
KVObject* PDESysFontGetComponents(PDESysFont font);
// The six values of a component, or null out of range.
const double* PDESysFontGetComponentMatrix(PDESysFont font, ASInt32 index);
ASUns16 PDESysFontGetCFMAHeader(PDESysFont font);
ASUns32 PDESysFontGetCFMACount(PDESysFont font);
void PDESysFontGetCFMARange(PDESysFont font, ASInt32 index, ASUns16 out[4]);

// ---- The catalogue's side (pde_sys_font_list.cpp) ----
// The thread's system font set (empty when none).
const CKVFontSet& PDESysFontGetFontSet();
// 1 while the catalogue is busy (nothing changed), else 0.
ASInt16 PDESysFontSetFontSet(void* fontSet);
// Whether the destroy method must keep the font: the catalogue lists it and is not rebuilding.
ASBool PDESysFontListKeeps(PDESysFont font);
