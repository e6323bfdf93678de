// The print client's font callbacks of one job: download a PDF font (simple fonts through a font
// record of their font dicts), release it, stream its procsets, and the page-end undefinition of
// the page's fonts; the font records of the job's download state.
#pragma once

#include <vector>

#include "fonts/model/pd_font.h"
#include "postscript/job/ps_font_download.h"

struct PSFontRecordEntry {
  CKVObjectRef font;
  CKVObjectRef encoding;
  CKVObjectRef generator;  // kept for later glyphs; empty when none
  ASUns16 genericFailure = 0;
};

// A PDF font whose download needs its own record: the font dicts it was sent as.
struct PSFontRecord {
  std::vector<PSFontRecordEntry> entries;
  CKVObjectRef wholeFont;
  ASUns16 writingMode = 0;  // 1 vertical
  ASUns32 flags = 0;        // 8 simple font; 0x10 standard Latin or a standard encoding
  ASInt32 extraUses = 0;    // the record is freed only when this is 0
};

// What the callbacks read of a PDF font.
struct PSFontView {
  ASBool type0 = false;
  ASBool type3 = false;
  KVObject fontDict = nullptr;      // borrowed; the engine font's dict
  const void* engineKey = nullptr;  // key of the font record table
  ASUns16 charSetKind = 0;
  ASInt32 encodingIndex = -1;  // -1: none
  ASUns16 writingMode = 0;
  PSFontDownloadSource source;
};
// False when the font has no engine font.
ASBool PSFontViewOf(PDFont font, PSFontView* view);

ASBool PSFontDownloadView(const PSFontView& font, PSFontDownloadState* state, ASStm stream,
                          ASBool wholeFont);
ASBool PSFontDownloadPDFont(PDFont font, PSFontDownloadState* state, ASStm stream,
                            ASBool wholeFont);
ASBool PSFontDownloadSimpleFont(const PSFontView& font, ASBool wholeFont,
                                PSFontDownloadState* state);
ASBool PSFontReleaseView(ASStm stream, const PSFontView& font, ASBool emit, PDPrintClient* client);
ASBool PSFontReleasePDFont(ASStm stream, PDFont font, ASBool emit, PDPrintClient* client);
ASBool PSFontEmitViewProcSets(ASStm stream, const PSFontView& font, PDPrintClient* client);
ASBool PSFontEmitPDFontProcSets(ASStm stream, PDFont font, PDPrintClient* client);
// Drops the record's extra use, or frees it and forgets it in the state.
void PSFontRecordRelease(const void* engineKey, PSFontDownloadState* state, PSFontRecord* record);
// Borrowed: the record of an engine font, or null.
PSFontRecord* PSFontRecordFind(PSFontDownloadState* state, const void* engineKey);
// True for the twelve standard Latin fonts and Symbol, by the font's base-font name atom or by its
// PostScript name.
ASBool PSFontIsStandard13ByAtom(PDFont font);
ASBool PSFontIsStandard13ByName(PDFont font);
// Undefines the page's glyph-run fonts and split-font records and forgets them.
void PSFontUndefinePageFonts(ASStm stream, ASBool emit, PDPrintClient* client);
// Frees what the state holds of the callbacks (records, page fonts); the state's free calls it.
void PSFontCallbacksFree(PSFontDownloadState* state);
