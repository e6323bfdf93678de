// The CFF reader: parses one CFF font program, bare or inside an OpenType (OTTO) sfnt, into a
// font description with its font dictionaries and glyph records, then replays the glyphs'
// charstrings through the client's glyph callbacks with the Type 2 interpreter.
#pragma once

#include "fonts/programs/toolkit/font_desc.h"
#include "fonts/programs/toolkit/toolkit_frame.h"

// Result codes; texts from CFFReaderErrorText.
enum : int32_t {
  kCFFReadOK = 0,
  kCFFReadClientQuit = 1,
  kCFFReadClientFailed = 2,
  kCFFReadCharstring = 3,
  kCFFReadNoMemory = 4,
  kCFFReadSource = 5,
  kCFFReadStackUnderflow = 6,
  kCFFReadStackOverflow = 7,
  kCFFReadIndexBounds = 8,
  kCFFReadIndexOffsets = 9,
  kCFFReadIndexHeader = 10,
  kCFFReadFontMatrix = 11,
  kCFFReadReal = 12,
  kCFFReadSID = 13,
  kCFFReadEmptyDict = 14,
  kCFFReadArraySize = 15,
  kCFFReadCharstringType = 16,
  kCFFReadCIDFontType = 17,
  kCFFReadUnsupported = 18,
  kCFFReadDictOperator = 19,
  kCFFReadPrivateMissing = 20,
  kCFFReadFDArrayMissing = 21,
  kCFFReadFontSet = 22,
  kCFFReadCharsetFormat = 23,
  kCFFReadEncodingFormat = 24,
  kCFFReadSupplement = 25,
  kCFFReadFDSelectMissing = 26,
  kCFFReadFDSelectFormat = 27,
  kCFFReadNotCFF = 28,
  kCFFReadCharStringsMissing = 29,
  kCFFReadGlyphNotInFont = 30,
  kCFFReadSfnt = 31,
  kCFFReadCFFTableMissing = 32,
  kCFFReadFSType = 33,
  kCFFReadOrigFontType = 34,
};

// Flags of CFFReaderBeginFont.
enum : uint32_t {
  kCFFReadFlatten = 1u << 0,    // seac expanded into outlines, dotsection dropped
  kCFFReadCIDMatrix = 1u << 1,  // CID-keyed outlines in top-level units (FD FontMatrix applied)
};

struct CFFReaderCtx;

// Checks the interface (0x2001F and the six type sizes), opens the message stream (id 6) when
// the client has one; null on a mismatch or when memory is refused.
CFFReaderCtx* CFFReaderNew(const ToolkitMemProcs* mem, const ToolkitStreamProcs* stm,
                           int32_t version, int32_t s1, int32_t s2, int32_t s3, int32_t s4,
                           int32_t s5, int32_t s6);
// Reads the font at origin of source stream 5. On success *desc (owned by the reader, valid
// until the next begin or free) is the font's description; after a failure it is not valid.
int32_t CFFReaderBeginFont(CFFReaderCtx* reader, uint32_t flags, int32_t origin, FontDesc** desc);
// Every glyph, in glyph-index order, through the callbacks; 0 or a code.
int32_t CFFReaderIterateGlyphs(CFFReaderCtx* reader, GlyphCallbacks* callbacks);
// Closes the source stream; 5 when that fails.
int32_t CFFReaderEndFont(CFFReaderCtx* reader);
// Releases everything; null is ignored. Answers 0.
int32_t CFFReaderFree(CFFReaderCtx* reader);
