// TrueType programs written through the sfnt writer: two subsets of one font merged into one
// program, and one program written under a new font name.
#pragma once

#include <vector>

#include "fonts/programs/tt_reader.h"
#include "support/streams/as_stm_record.h"

struct PDFontRec;

// A format 4 character-map subtable under construction; every glyph is reached through idDelta.
struct TTFormat4Subtable {
  ASUns16 format = 4;
  ASUns16 length = 0;
  ASUns16 language = 0;
  ASUns16 segCount = 0;
  ASUns16 segCountX2 = 0;
  ASUns16 searchRange = 0;
  ASUns16 entrySelector = 0;
  ASUns16 rangeShift = 0;
  std::vector<ASUns16> endCode;
  ASUns16 reservedPad = 0;
  std::vector<ASUns16> startCode;
  std::vector<ASUns16> idDelta;

  // Segments of a map (codes ascending, glyph 0 left out) and the closing 0xFFFF segment; false
  // when the subtable would not fit its 16-bit length.
  bool Build(const TTCodeMap& map);
  // The subtable's bytes, big-endian, appended to out.
  void Serialize(std::vector<ASUns8>& out) const;
};

class TTFWrite : public LarkStdBase {
 public:
  // Merging writer of two programs that CanMergeWith accepted.
  TTFWrite(TTFRead* first, TTFRead* second, PDMFStm* destination);
  // New-name writer; a null name makes it failed.
  TTFWrite(TTFRead* program, const char* newName, PDMFStm* destination);
  ~TTFWrite() override;
  TTFWrite(const TTFWrite&) = delete;
  TTFWrite& operator=(const TTFWrite&) = delete;

  // True when the program was written.
  bool Finish();

  // The table writers (0, or nonzero on failure); run by the sfnt writer.
  ASInt32 WriteGlyphs(ToolkitStreamProcs* stm, ToolkitStream h);
  ASInt32 WriteLocations(ToolkitStreamProcs* stm, ToolkitStream h);
  ASInt32 WriteCmap(ToolkitStreamProcs* stm, ToolkitStream h);
  ASInt32 WriteNames(ToolkitStreamProcs* stm, ToolkitStream h);
  ASInt32 WriteCopy(ASUns32 tag, ToolkitStreamProcs* stm, ToolkitStream h, int32_t* supplied,
                    uint32_t* checksum);

  TTFormat4Subtable* winSubtable = nullptr;
  TTFormat4Subtable* unicodeSubtable = nullptr;
  ASUns8* newLocations = nullptr;
  char* newName = nullptr;
  TTFRead* first = nullptr;
  TTFRead* second = nullptr;
  PDMFUseKVContext* context = nullptr;
  SfntWriterCtx* writer = nullptr;
  bool failed = true;

 private:
  bool Start(PDMFStm* destination);
  void AddTable(ASUns32 tag, int32_t key);
  ASInt32 CopyTable(TTFRead* program, ASUns32 tag, ToolkitStreamProcs* stm, ToolkitStream h);
  ASInt32 WriteNewNames(ToolkitStreamProcs* stm, ToolkitStream h);

  // The program whose glyph data was copied whole, null when the two were merged.
  TTFRead* glyphSource_ = nullptr;
};

// A read stream over the merged program of two FontFile2 programs (its length in *length), or
// null when they cannot be merged. Release it with PDMFReleaseProgramStm.
ASStm MergeTrueTypePrograms(ASStm first, ASStm second, ASInt32* length);
// Writes the program into the file at path with its names replaced by newName; true when the
// file was written. Programs without a usable Windows map are refused; nothing is left behind.
bool WriteTrueTypeFileUnderName(ASStm program, const char* newName, const char* path);
// The same for a font's FontFile2 (a Type 0 font's through its descendant).
ASUns16 PDFontWriteTrueTypeFileUnderName(PDFontRec* font, const char* path, const char* newName);
