// Font download through the font engine: the engine's procsets by bit, the download decision for
// one font dict with its generator kept for later glyphs, the per-job download table with its
// uses, VM accounting, undefining at the last use, and selectfont. Operations answer 1 or 0 and
// leave the engine's failures as the thread's pending binder error.
#pragma once

#include "frame/fontengine/kv_client.h"
#include "postscript/job/pd_print_client.h"
#include "postscript/job/ps_font_download_state.h"
#include "postscript/job/ps_font_engine_wrappers.h"

// Value of the download table, keyed by the font dict: the table holds a reference on the key and
// on a kept generator.
struct PSFontDownloadEntry {
  ASInt32 uses;
  KVObject generator;  // null when not kept
};

// What a PDF font gives the download of its font dict.
struct PSFontDownloadSource {
  KVObject encoding = nullptr;              // engine encoding of the codes; none: no glyphs
  const char* const* glyphNames = nullptr;  // 256 names (null entries take the default); none:
                                            // the download goes by glyph id alone
  // When glyphNames is none: the engine font whose built-in encoding names the glyphs. They are
  // asked for only when glyphs are sent, since a font the printer holds never needs them and
  // answering them opens the font's face.
  ASInt32 namesFont = 0;
  ASBool vertical = false;
  ASBool notdefDefault = false;           // ".notdef" rather than "space" for unnamed codes
  const ASFixed* designCoords = nullptr;  // the font's own design coordinates
  ASInt32 designCount = 0;
  KVGeneratorWarning warning;
};

// Engine font technologies.
constexpr ASInt32 kPSFontTechType1 = 0;
constexpr ASInt32 kPSFontTechTrueType = 1;
constexpr ASInt32 kPSFontTechCID = 2;
constexpr ASInt32 kPSFontTechOther = 3;
constexpr ASInt32 kPSFontTechCID2 = 4;

// Procset bits of the state: 1 CID, 2 Type 1 and base, 4 Type 42, 8 multiple-master base.
ASBool PSFontStreamEngineProcSet(PSFontDownloadState* state, ASUns32 bit, ASInt32 languageLevel,
                                 ASStm stream);
ASBool PSFontEmitEngineProcSets(PSFontDownloadState* state, KVObject font, ASBool cidUse,
                                ASInt32 languageLevel);
// The job's engine procsets (bits 1, 2 and 4) into stream; 0 without a download state.
ASBool PSFontEmitJobProcSets(ASStm stream, PDPrintClient* client);

ASBool PSFontPermitsDownload(KVObject font, const PSFontDownloadState* state);
ASInt32 PSFontEstimateVM(KVObject font, ASBool countGlyphs, ASBool cidUse, ASBool type42);

// Incremental download of the glyphs that the source's one-byte codes select.
ASBool PSFontDownloadEncodingGlyphs(KVObject font, ASBool wholeFontFirst, KVObject generator,
                                    ASBool* genericFailure, const PSFontDownloadSource& source);
// The cidUse value of a Type 0 font's name-keyed CFF descendant: sent as a CIDFont whose CIDs
// are its glyph ids, named with "-Identity-H" like other CID fonts. (Split pieces and glyph-run
// fonts pass 1 and go as simple fonts.)
constexpr ASBool kPSFontCIDFontUse = 2;
// True when a font downloaded with cidUse is defined as a CIDFont and its "-Identity-H" font.
bool PSFontSentAsCIDFont(KVObject font, ASBool cidUse);
// The download decision; generatorOut (may be null) receives the kept generator.
ASBool PSFontDownloadFontDict(PSFontDownloadState* state, KVObject font,
                              const PSFontDownloadSource& source, CKVObjectRef* generatorOut,
                              ASBool cidUse, ASBool wholeFont, ASBool* genericFailure);

// Borrowed: the entry of font, or null.
PSFontDownloadEntry* PSFontDownloadTableFind(PSFontDownloadState* state, KVObject font);
// A new entry with one use, or one more use of the present entry (its generator stays).
void PSFontDownloadTableAdd(PSFontDownloadState* state, KVObject font, KVObject generator);
void PSFontDownloadTableRelease(PSFontDownloadEntry* entry, ASBool force);
void PSFontDownloadTableDestroy(PSFontDownloadState* state);

// Drops one use; at the last one writes the undefinitions (when emit) and forgets the font.
ASBool PSFontUndefine(PSFontDownloadState* state, ASStm stream, KVObject font, ASBool emit,
                      ASBool cidUse);
void PSFontClearIncrGlyphLists(PDPrintClient* client);
// The font matrix has its y axis pointing down.
void PSFontEmitSelectFont(ASStm stream, const float matrix[6], const char* fontName);
// 1 after writing the undefinition at level 2 or higher; 0 and nothing at level 1.
ASBool PSFontUndefineResourceName(ASStm stream, const char* name, ASInt32 languageLevel);
