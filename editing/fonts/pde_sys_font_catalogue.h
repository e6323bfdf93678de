// Finding installed fonts: the catalogue's lookups, enumeration and the bridges from engine fonts
// and font programs to system fonts. Found fonts are borrowed (the catalogue keeps them) unless
// said otherwise.
#pragma once

#include "editing/fonts/pde_sys_font.h"

// By the record's name (subset tag, "@", CMap suffix and instance suffix read), kind from its
// subtype with flags bit 1, vertical from its field with flags bit 2; null when none.
PDESysFont PDESysFontFind(const PDEFontAttrsRec* record, ASUns32 size, ASUns32 flags);
// As above; a multiple master also gives its design vector (16.16) and its length.
PDESysFont PDESysFontFindWithDesignVector(const PDEFontAttrsRec* record, ASUns32 size,
                                          ASUns32 flags, ASFixed* vector, ASInt32* count);
PDESysFont PDESysFontFindForFont(PDEFont font, ASUns32 flags);
// The listed font of an engine font and, unless -1, of that name.
PDESysFont PDESysFontFindListed(KVObject engine, ASAtom name);
// Owned by the caller: the listed font with a reference, or a new unlisted one.
PDESysFont PDESysFontFromEngineFont(KVObject engine, ASAtom name);
using PDESysFontEnumProc = ASBool (*)(PDESysFont font, void* clientData);
// Calls the proc for each listed font until it answers false.
void PDESysFontEnumerate(PDESysFontEnumProc proc, void* clientData);
// The engine font's writing script in 0..31, else -1.
ASInt32 PDESysFontGetWritingScript(PDESysFont font);
// The "PDSysFont" table's server; destroying it also destroys the catalogue.
void PDESysFontServerNew();
void PDESysFontServerDestroy();
void PDESysFontServerTableDestroy();

// ---- Font programs ----
// A new unlisted font (owned) over the program of a font-file stream, loaded into a private font
// set under a unique name. A program the engine cannot read gives a font without an engine font
// and leaves the engine's error pending.
PDESysFont PDESysFontNewFromStream(CosObj stream);
// The engine font under a new name: six capitals, "+" and its name without an earlier tag, not
// the name of any font of the thread's system font set. The font itself when it has no name.
void PDESysFontRenameUnique(CKVObjectRef* out, KVObject engine);
// Replaces a simple font's widths and descriptor (and a standard font's BaseFont and Subtype) by
// those of an embedded font made from its installed match.
void PDESysFontEmbedIntoFont(PDEFont font, ASUns32 flags);
// Makes an embedded editable font from the system font and gives the font its widths and
// descriptor (and, for a standard font, its BaseFont and Subtype); releases what it made.
void PDEFontTakeEmbeddedFromSysFont(PDEFont font, PDESysFont sysFont, ASUns32 flags);
// The six letters of a tag number, least significant first, the number reduced into 0..26^6-1.
void PDESysFontUniqueTag(ASInt64 number, char out[7]);
