// Fonts of the graphics manager's glyph runs: downloaded whole (optionally into global VM) and
// remembered as page fonts, or, for CFF fonts of Type 1 technology shown through a predefined
// engine encoding, split into pieces of up to 256 codes that are downloaded glyph by glyph and
// shown piece by piece. Results are 1 or 0; engine failures stay the pending binder error.
#pragma once

#include "imaging/text/ie_text_records.h"
#include "postscript/job/ps_font_callbacks.h"
#include "postscript/job/ps_gid_map.h"

constexpr ASErrorCode kPSErrGlyphOverrun = 0x2003003B;

// Download, then show; the client's VM-used value is set to 0 first.
ASBool PSFontShowGlyphRun(ASStm stream, const IEGlyphRun& run, PDPrintClient* client);
// The download alone.
ASBool PSFontPrepareGlyphRun(ASStm stream, const IEGlyphRun& run, PDPrintClient* client);
// The showing alone.
ASBool PSFontShowGlyphRunOnly(ASStm stream, const IEGlyphRun& run, PDPrintClient* client);

ASBool PSFontDownloadGlyphRun(ASStm stream, const IEGlyphRun& run, PDPrintClient* client);
ASBool PSFontEmitGlyphRun(ASStm stream, const IEGlyphRun& run, PDPrintClient* client);

// Fills record with the pieces of a CFF font of Type 1 technology and downloads each; pdFont may
// be null. 0 for other fonts (nothing filled) or when a piece failed (the others are made).
ASBool PSFontSplitDownload(PSFontDownloadState* state, PSFontRecord* record, KVObject font,
                           PDFont pdFont);
ASBool PSFontSplitDownloadGlyphRun(ASStm stream, const IEGlyphRun& run, PDPrintClient* client);
// The next chunk of glyph ids of a split record; unless download is 0 the chunk's glyphs go to
// its piece's generator in batches of at most 100. False when nothing was taken or the piece
// does not exist.
bool PSFontSplitRunChunk(PSFontRecord* record, const ASInt32* glyphs, ASInt32 count,
                         ASBool download, PDPrintClient* client, PSSplitChunk* chunk);
// Shows a run of a split record piece by piece.
void PSFontSplitShow(ASStm stream, PSFontRecord* record, const IEGlyphRun& run,
                     PDPrintClient* client);

// The glyph records of a run (borrowed from its buffer) and their count.
const IEGlyphRecord* PSGlyphRunRecords(const IEGlyphRun& run, size_t* count);
