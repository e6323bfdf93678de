// Two CFF programs merged into one that holds the glyphs of both: the reader and writer wrappers
// over temporary-file streams, and the driver that the descriptor merge calls.
#pragma once

#include <map>
#include <string>

#include "fonts/programs/pdmf_stm.h"
#include "fonts/programs/toolkit/cff_reader.h"
#include "fonts/programs/toolkit/cff_writer.h"
#include "support/streams/as_stm_record.h"

// A CFF program opened with the toolkit's reader (accented characters expanded into outlines).
class CFFRead : public LarkStdBase {
 public:
  CFFRead(PDMFStm* source, int32_t origin);
  ~CFFRead() override;
  CFFRead(const CFFRead&) = delete;
  CFFRead& operator=(const CFFRead&) = delete;

  PDMFUseKVContext* context = nullptr;
  CFFReaderCtx* reader = nullptr;
  FontDesc* description = nullptr;  // owned by the reader
  bool ok = false;
};

// The writer of one font set fed with the glyphs of one or two readers. Its glyph callbacks are
// the writer's own with Begin and End wrapped (CFFWriteGlyphCallback, CFFWriteEndCallback).
class CFFWrite : public LarkStdBase {
 public:
  CFFWrite(CFFRead* first, CFFRead* second, PDMFStm* destination);
  ~CFFWrite() override;
  CFFWrite(const CFFWrite&) = delete;
  CFFWrite& operator=(const CFFWrite&) = delete;

  // True when the merged font set was written; at most once.
  bool Finish();

  CFFRead* first = nullptr;
  CFFRead* second = nullptr;
  int32_t* firstRemap = nullptr;
  int32_t* secondRemap = nullptr;
  PDMFUseKVContext* context = nullptr;
  CFFWriterCtx* writer = nullptr;
  GlyphCallbacks callbacks{};
  int (*writerBegin)(GlyphCallbacks* cb, GlyphInfo* info) = nullptr;
  void (*writerEnd)(GlyphCallbacks* cb) = nullptr;
  int32_t* currentRemap = nullptr;
  // The writer's font-dictionary index of the glyph being parsed, or -1 (no remap).
  int32_t glyphFD = -1;
  int32_t firstRemapCount = 0;
  int32_t secondRemapCount = 0;
  int32_t currentRemapCount = 0;
  bool ok = false;

  // Built-in encodings of name-keyed fonts: the glyph name of each code the first font gave, and
  // each name's codes. A second font that shows a code through another glyph, or one of the
  // first's glyphs through other codes, would lose those codes in the shared program.
  bool checkCodes = false;
  bool deliveringSecond = false;
  // No font dictionary reads the second program's built-in encoding: its glyphs join unencoded,
  // and the first's encoding stays the shared program's.
  bool secondUnencoded = false;
  std::map<int32_t, std::string> codeNames;
  std::map<std::string, std::string> nameCodes;  // name -> its codes as sorted bytes

 private:
  void AddFontDicts(CFFRead* reader, int32_t** remap, int32_t* count);
  void Deliver(CFFRead* reader, int32_t* remap, int32_t count);
};

// The per-glyph and end procedures put in place of the writer's own; the callbacks' second data
// word is the CFFWrite. The reader parses a glyph with its own font-dictionary index; the writer
// records it, remapped, when the glyph ends.
int CFFWriteGlyphCallback(GlyphCallbacks* cb, GlyphInfo* info);
void CFFWriteEndCallback(GlyphCallbacks* cb);

// A read stream over the merged program of two decoded CFF programs (its length in *length), or
// null when they cannot be merged; never raises. Release it with PDMFReleaseProgramStm.
// secondCodesUsed: a font dictionary of the second program reads its built-in encoding, so its
// codes must agree with the first's.
ASStm MergeCFFPrograms(ASStm first, ASStm second, ASInt32* length, bool secondCodesUsed = true);
