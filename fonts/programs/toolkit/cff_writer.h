// The CFF writer: builds one CFF font set from abstract fonts. Per font the client gives a font
// description and feeds its glyphs through the writer's glyph callbacks (a Type 2 charstring
// encoder); the writer orders the glyphs, chooses widths, charsets, encodings and FDSelects and
// writes the set to destination stream 11. Encoded charstrings wait in temporary stream 12.
#pragma once

#include "fonts/programs/toolkit/font_desc.h"
#include "fonts/programs/toolkit/toolkit_frame.h"

// Result codes; texts from CFFWriterErrorText.
enum : int32_t {
  kCFFWriteOK = 0,
  kCFFWriteNoMemory = 1,
  kCFFWriteDestination = 2,
  kCFFWriteTemporary = 3,
  kCFFWriteBadDict = 4,
  kCFFWriteUnimplemented = 5,
  kCFFWriteNoNotdef = 6,
  kCFFWriteNoCID0 = 7,
  kCFFWriteGlyphKind = 8,
  kCFFWriteSameCharstring = 9,
  kCFFWriteOtherCharstring = 10,
};

// Flags of CFFWriterBeginSet.
enum : uint32_t {
  kCFFWriteFSType = 0x02,          // FSType or OrigFontType into PostScript; reduced Top DICT
  kCFFWriteReducedTop = 0x04,      // reduced Top DICT; the initial hintmask may be left out
  kCFFWriteFamilyBlues = 0x10,     // FamilyBlues and FamilyOtherBlues kept even when repeated
  kCFFWriteReportDupHints = 0x20,  // "duplicate hintsubs (discarded)" is reported
  kCFFWriteKeepOrder = 0x40,       // glyphs keep their order; Notify as each is added
  kCFFWriteDuplicates = 0x80,      // a glyph with a name or CID already present is compared, skipped
  kCFFWriteHintsAsIs = 0x100,      // no snapping, no dropping of repeated masks
};

// Told the final index of each glyph (as it is added under kCFFWriteKeepOrder, else at end of
// font).
struct CFFWriterNotifier {
  void (*Notify)(CFFWriterNotifier* notifier, int32_t glyphIndex, GlyphInfo* info);
};

struct CFFWriterCtx;

// Checks the interface (0x1001C and the six type sizes) and opens temporary stream 12; null on a
// mismatch, when memory is refused or when the temporary stream cannot be had.
CFFWriterCtx* CFFWriterNew(const ToolkitMemProcs* mem, const ToolkitStreamProcs* stm,
                           int32_t version, int32_t s1, int32_t s2, int32_t s3, int32_t s4,
                           int32_t s5, int32_t s6);
// Stores the flags, empties the font list, opens message stream 13 (a refusal is accepted).
int32_t CFFWriterBeginSet(CFFWriterCtx* writer, uint32_t flags);
// Starts a font; notifier may be null. 1 when memory is refused.
int32_t CFFWriterBeginFont(CFFWriterCtx* writer, CFFWriterNotifier* notifier);
// Takes the description's font dictionaries into the current font, one with a FontName already
// there keeping that one's index; indices[i] is the font's index of dictionary i (-1 after a
// failure). At most 256 dictionaries per font (4 beyond). Answers the error code.
int32_t CFFWriterAddFontDicts(CFFWriterCtx* writer, const FontDesc* desc, int32_t* indices);
// 1 when a dictionary of desc has the FontName of one in the current font but differs from it.
int32_t CFFWriterFontDictConflict(CFFWriterCtx* writer, const FontDesc* desc);
// The encoder's glyph callbacks (borrowed; valid for the writer's life).
GlyphCallbacks* CFFWriterGlyphCallbacks(CFFWriterCtx* writer);
// Completes the current font from desc; a null desc abandons it.
int32_t CFFWriterEndFont(CFFWriterCtx* writer, const FontDesc* desc);
// Writes the set to stream 11 and resets for the next set; 0 also for a set with no font.
int32_t CFFWriterEndSet(CFFWriterCtx* writer);
int32_t CFFWriterGetError(CFFWriterCtx* writer);
// The same as CFFWriterGetError, under the name the merging layer uses.
int32_t CFFWriterGetStatus(CFFWriterCtx* writer);
// Releases everything; null is ignored.
void CFFWriterFree(CFFWriterCtx* writer);
