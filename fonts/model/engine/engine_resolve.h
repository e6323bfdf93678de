// Engine font resolution: the builder that finds or makes the engine font of a PDF font (its
// embedded program, the standard-font aliases, fonts found by name, substitutes, the last-resort
// font), the per-thread set of font names in use, substitute and CJK fonts, and the standard-font
// alias groups with the font list's synchronisation.
#pragma once

#include "fonts/model/pd_font.h"
#include "frame/fontengine/kv_client.h"
#include "support/files/as_files.h"

struct EngineFontRecord;

using Tessel_NT_MT::CKVFontDict;

// How an engine font was obtained (the record's flags).
enum : ASUns32 {
  kEngineFontPredefinedEncoding = 0x0001,
  kEngineFontEmbedded = 0x0002,
  kEngineFontSynthetic = 0x0004,
  kEngineFontCJKHost = 0x0008,
  kEngineFontIdentityCID = 0x0020,
  kEngineFontStyleSplit = 0x0040,
  kEngineFontTaggedCopy = 0x0080,
  kEngineFontEmbeddedCMap = 0x0200,
  kEngineFontLastResort = 0x0400,
  kEngineFontDingbatsAlias = 0x0800,
  kEngineFontHostConverted = 0x1000,
};

constexpr ASErrorCode kEngineErrNoFontSet = 0x40080001;
constexpr ASErrorCode kEngineErrNoLastResort = 0x40080002;
constexpr ASErrorCode kEngineWarnEmbeddedUnusable = 0x40030031;
constexpr ASErrorCode kEngineWarnCollectionMismatch = 0x40030070;
constexpr ASUns8 kEngineSubstitutedMark = 183;
// The keys under which a resolved engine font keeps the two halves of its font dictionary's
// object (the first four bytes, then the value word).
constexpr char kEngineFontObjKeyA[] = "Qorl_FontObjA";
constexpr char kEngineFontObjKeyB[] = "Qorl_FontObjB";

// The descriptor flags masked for font values (0x30042); 0 when the font has no metrics.
ASInt32 EngineFontDescFlags(PDFont font);
// The font's description for font values: the masked flags and the descriptor's stem, cap and
// x heights and italic angle; no encoding and no advances.
void EngineFontDescribe(PDFont font, KVFontDesc* desc);
// Gives font values a description; an engine error becomes the pending error.
void EngineFontValuesSetDesc(const CKVObjectRef& values, const KVFontDesc& desc);
// The record's flags; 0 for an unknown handle.
ASUns32 EngineFontFlags(ASInt32 handle);
// Forbids (or allows again) host lookups and aliases on the calling thread.
void EngineFontSetHostFontsAllowed(ASBool allowed);

// Font names in use on the thread. The result (at most size bytes with the terminator) is the
// name behind a subset tag that no other name in use carries; it is then in use itself.
void FontNameMakeUnique(char* dst, const char* name, ASInt32 size);
void FontNameForget(const char* name);
ASBool FontNameInUse(const char* name);
void FontThreadNameSetEnsure();

// Substitutes. The substitute's name, style and slant come back through the result.
struct EngineSubstitute {
  char name[129];
  ASUns8 style;  // 0 none, 1 italic, 2 bold, 3 bold italic
  float slant;
  ASInt32 supplement;
};
CKVFontDict SubstituteEngineFont(PDFont font, ASUns32* flags, ASBool allowHost,
                                 const char* aliasName, EngineSubstitute* out);
CKVFontDict FauxEngineFont(PDFont font, ASBool allowHost, const char* name);
CKVFontDict CJKHostEngineFont(PDFont font, EngineSubstitute* out);
// The handle of a CJK host substitute for a Type 0 font (flags 0x000C, with 0x0040 when a style
// was split off); 0 when the host has none.
ASInt32 EngineFontBuildCJK(PDFont font);
// A new record with nothing in it yet (technology -1), for the caller to fill and register.
EngineFontRecord* EngineFontRecordNew();
// The conversion layer's component list of a Type 0 font: component names, and optionally a
// matrix of six values and an engine encoding for each.
struct CompositeComponents {
  ASInt32 count;
  const char* const* names;
  const float (*matrices)[6];
  const CKVObjectRef* encodings;
};
// Null procedures (the default) compose the collection's host font records
// (CJKHostCompositeProcs); procedures without a list make no CJK composite. Faux fonts for
// Type 0 fonts take the built-in encoding unless substituteEncoding gives one.
struct EngineFontCompositeProcs {
  const CompositeComponents* (*list)(PDFont font, const char* name);
  void (*release)(const CompositeComponents* list);
  CKVObjectRef (*substituteEncoding)(PDFont font);  // may be null
};
void EngineFontSetCompositeProcs(const EngineFontCompositeProcs* procs);
// "#xx" for each of 8 byte sums of the name (blanks skipped), made unique.
void FontNameHashTag(const char* name, char* dst, ASInt32 size);
ASBool CMapNeedsFauxFont(const char* cmapName);
// Codes of the font's encoding that share a glyph name take the value of the first such code
// with a non-zero value (256 values).
void EncodingCollapseGlyphCodes(PDFont font, ASInt32* values);

// Standard-font aliases. Kind 1 for TrueType, 0 for Type 1. The name buffer holds 128 bytes.
ASInt32 StandardFontAliasGroup(const char* name);
const char* StandardFontAliasStandardName(ASInt32 group);
CKVFontDict StandardFontAliasFind(const CKVFontDict& engineFont, PDFont font, char* name);
CKVFontDict StandardFontAliasResolve(ASInt32 group, char* name, ASInt32 size, ASInt32 kind,
                                     PDFont font);
// Installs the thread's font-list acceptance test; null accepts every font.
void FontListSetAcceptProc(ASBool (*accept)(const CKVFontDict& font, void* pdFont));

// 1 when the font list was rebuilt from the font set; a second call in one cycle gives 0.
ASInt32 FontListSync();
// Adds resource folders (seconds may be null) to the thread's font set and, once the thread's
// font state has started, has their fonts registered when the list is next read, unless the list
// was rebuilt in this cycle by then.
void FontSetAddFolders(ASFileSys fileSys, const ASPathName* folders, const ASPathName* seconds,
                       ASInt32 count, ASInt32 option);
// Whether the thread's font set or document font set finds a font of that name.
ASBool PDFontFindInThreadSets(const char* name, ASUns32 flags);

// Thread start and stop of the resolution state.
void FontThreadInit();
void FontThreadTerminate();
