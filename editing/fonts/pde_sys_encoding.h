// System encodings: how the bytes of a string become glyphs when an editable font is made or
// written: a base encoding with differences, a CMap by name or from a stream, or a host code page.
#pragma once

#include "cos/cos.h"
#include "editing/pde_object.h"
#include "frame/fontengine/kv_client.h"
#include "support/core/as_atoms.h"

struct CMapRec;
using PDESysEncoding = struct _t_PDESysEncoding*;
using PDESysFont = struct _t_PDESysFont*;
using PDEFont = struct _t_PDEFont*;

enum : ASInt32 {
  kPDESysEncodingNames = 1,
  kPDESysEncodingBaseAndNames = 2,
  kPDESysEncodingCMapName = 3,
  kPDESysEncodingCMapStream = 4,
  kPDESysEncodingCodePage = 5,
};

struct _t_PDESysEncoding {
  _t_PDEObject header;
  ASInt32 kind;
  ASAtom baseEncoding;
  const char** differences;  // 256 interned names, null entries unchanged; null when none
  const char** glyphNames;   // 256 resolved names, made on first request
  ASAtom cmapName;
  ASInt32 codePage;
  ASInt16 wMode;
  ASAtom registry;
  ASAtom ordering;
  ASInt32 supplement;
  ASInt16 cidFlag;
  ASInt16 unicodeFlag;
  PDESysEncoding simple;  // kind 5: the simple encoding of the code page, one reference
  CMapRec* cmap;          // kinds 3 and 4, owned
  ASInt32 useCount;
};

// ---- Creation: one reference for the caller, in no document ----
// Base -1 gives kind 1; names (256, may be null) are copied.
PDESysEncoding PDESysEncodingNewFromNames(ASAtom baseEncoding, const char* const* names);
PDESysEncoding PDESysEncodingNewFromCMapName(ASAtom cmapName);
PDESysEncoding PDESysEncodingNewFromCodePage(ASInt32 codePage, ASInt16 wMode);
// Null for the null object.
PDESysEncoding PDESysEncodingNewFromCMapStream(CosObj stream);
PDESysEncoding PDESysEncodingFromCosEncoding(CosObj encoding);

// ---- Accessors ----
ASInt16 PDESysEncodingGetWMode(PDESysEncoding encoding);
ASBool PDESysEncodingIsIdentity(PDESysEncoding encoding);
ASInt16 PDESysEncodingGetCIDFlag(PDESysEncoding encoding);
ASInt16 PDESysEncodingIsUnicodeCMap(PDESysEncoding encoding);
// Differences are borrowed.
void PDESysEncodingGetBase(PDESysEncoding encoding, ASAtom* name, const char* const** differences);
void PDESysEncodingGetROS(PDESysEncoding encoding, ASAtom* registry, ASAtom* ordering,
                          ASInt32* supplement);
ASBool PDESysEncodingIsCJK(PDESysEncoding encoding);
// Borrowed.
CMapRec* PDESysEncodingGetCMap(PDESysEncoding encoding);
// Borrowed: 256 names for kinds 1 and 2, null for others.
const char* const* PDESysEncodingGetGlyphNames(PDESysEncoding encoding);
CosObj PDESysEncodingGetCosObj(PDESysEncoding encoding, CosDoc doc);

// ---- Engine encodings ----
// The use count rises whatever the outcome; the font is needed for code pages and Unicode CMaps.
void PDESysEncodingNewEngineEncoding(CKVObjectRef* out, PDESysEncoding encoding, PDESysFont font);
void PDESysEncodingReleaseEngineEncoding(PDESysEncoding encoding, CKVObjectRef* engineEncoding);

// The standard CJK registry and its orderings.
ASAtom PDESysEncodingCJKRegistry();
ASBool PDEOrderingIsCJK(ASAtom registry, ASAtom ordering);
// The writing script of a CJK ordering (Japan1 1, GB1 25, Korea1 3, CNS1 2), else -1.
ASInt32 PDEOrderingScript(ASAtom ordering);
