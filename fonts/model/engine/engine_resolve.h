// Engine font resolution: the builder that finds or makes the engine font of a PDF font (its
// embedded program, the standard-font aliases, fonts found by name, substitutes, the last-resort
// font), the per-thread set of font names in use, substitute and CJK fonts, and the standard-font
// alias groups with the font list's synchronisation.
#pragma once

#include "fonts/model/pd_font.h"
#include "frame/fontengine/kv_client.h"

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

// The descriptor flags masked for font values (0x30042); 0 when the font has no metrics.
ASInt32 EngineFontDescFlags(PDFont font);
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
// "#xx" for each of 8 byte sums of the name (blanks skipped), made unique.
void FontNameHashTag(const char* name, char* dst, ASInt32 size);
ASBool CMapNeedsFauxFont(const char* cmapName);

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

// Thread start and stop of the resolution state.
void FontThreadInit();
void FontThreadTerminate();
