// The thread's font list (names registered over the font index cache) and font finding: by
// name with the kind rules that decide which engine font may stand for which PDF font, the
// last-resort font, and the engine font of a CID-keyed or CJK font.
#pragma once

#include "fonts/model/pd_font.h"
#include "frame/binder/tessel_holders.h"
#include "frame/fontengine/kv_client.h"

using Tessel_NT_MT::CKVFontDict;

// Registers the font under its family name (blanks and one leading "@" removed) and style.
void FontListRegisterFace(const CKVFontDict& font, const char* family, const char* style,
                          ASInt32 kind);
// Adds or replaces the entry of (name, kind).
void FontListRegisterName(const char* name, const CKVFontDict& font, ASUns8 flag, ASInt32 kind);
// The same with the font's ID already read: a rebuild of the list reads each font's once.
void FontListRegisterFace(const CKVFontDict& font, const CTesselSharedBuffer& id,
                          const char* family, const char* style, ASInt32 kind);
void FontListRegisterName(const char* name, const CKVFontDict& font, const CTesselSharedBuffer& id,
                          ASUns8 flag, ASInt32 kind);
// Registers the fonts of folders added since the list was last read; every reader calls it first.
void FontListCatchUp();
// True when the name has an entry of the kind and the thread's font set gives its font by ID.
ASBool FontListLookup(const char* name, ASInt32 kind, CKVFontDict* out);
// Kind kKVAnyKind tries kinds 0, 1, 2 and then any kind.
CKVFontDict FontListFind(const char* name, ASInt32 kind);
// Calls the procedure with each font of the list, in the order their IDs were added, until it
// answers false.
using FontListEnumProc = ASBool (*)(const CKVFontDict& font, void* clientData);
void FontListEnumFonts(FontListEnumProc proc, void* clientData);
// The thread's last-resort font (found once, then cached).
ASBool FontListLastResortFont(CKVFontDict* out);

CKVFontDict PDFontFindEngineFontByName(PDFont font, const char* name);
// A CJK font by name; *bitmapFlag is set to 1 when a bitmap-only font was accepted.
CKVFontDict FontListFindCJK(const char* name, ASBool acceptTech3, ASBool checkPermissions,
                            ASInt32* bitmapFlag);

struct PDFontCJKFindResult {
  ASInt32 kind;
  ASInt32 supplement;
  ASInt32 glyphCount;
  ASUns16 foundByName;
  char cmapSuffix[64];
  char fontName[64];
  ASFixed baseline;
};
CKVFontDict PDFontFindCJKEngineFont(PDFont font, ASBool check, ASBool fixedPitch,
                                    PDFontCJKFindResult* result);

// A copy of the engine font under a new name.
CKVFontDict KVFontMakeNamedCopy(const CKVFontDict& font, const char* name);
// A copy named by the subset tag of the document's serial number and the font's name (the
// fallback name when it has none); at most 128 bytes.
CKVFontDict KVFontCopyWithSubsetTag(const CKVFontDict& font, const char* fallbackName,
                                    PDFont pdFont);
