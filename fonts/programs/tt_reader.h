// TrueType programs read for merging: byte access to their tables, their character maps and names
// decoded on demand, and whether two subsets of one font may be merged.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "fonts/programs/pdmf_stm.h"
#include "fonts/programs/toolkit/sfnt.h"

// Character code to glyph index, in code order.
using TTCodeMap = std::map<ASUns16, ASUns16>;

// Kinds of decoded subtables: platform x 100 + encoding x 10 + format.
enum : ASInt32 {
  kTTKindMacByte = 100,     // (1, 0) format 0
  kTTKindMacTrimmed = 106,  // (1, 0) format 6
  kTTKindWinSymbol = 304,   // (3, 0) format 4
  kTTKindWinUnicode = 314,  // (3, 1) format 4
};

// A name table in memory.
class TTNameRecordsAndData : public LarkStdBase {
 public:
  struct Record {
    ASUns16 platformID;
    ASUns16 encodingID;
    ASUns16 languageID;
    ASUns16 nameID;
    ASUns16 length;
    ASUns16 offset;
  };

  // An empty table.
  TTNameRecordsAndData();
  // A table parsed from its bytes; nothing is kept when they are too short for their records.
  TTNameRecordsAndData(const ASUns8* bytes, ASUns32 length);
  ~TTNameRecordsAndData() override;
  TTNameRecordsAndData(const TTNameRecordsAndData&) = delete;
  TTNameRecordsAndData& operator=(const TTNameRecordsAndData&) = delete;

  // Appends a record and its string (zeros when bytes is null); raises 0x40000002.
  void AddRecord(ASUns16 platformID, ASUns16 encodingID, ASUns16 languageID, ASUns16 nameID,
                 const ASUns8* bytes, ASUns16 length);
  // Adds the source's records of that platform whose encoding and language lie in the ranges and
  // whose name ID is nameA or nameB.
  void CopyRecords(const TTNameRecordsAndData& source, ASUns16 platformID, ASUns16 encodingFrom,
                   ASUns16 encodingTo, ASUns16 languageFrom, ASUns16 languageTo, ASUns16 nameA,
                   ASUns16 nameB);
  // True when a string was placed beyond the reach of a 16-bit offset.
  bool OffsetOverflow() const { return offsetOverflow_; }

  ASInt32 recordCapacity = 12;
  Record* records = nullptr;
  ASInt32 recordCount = 0;
  ASInt32 dataCapacity = 1024;
  ASUns8* data = nullptr;
  ASInt32 dataLength = 0;

 private:
  bool offsetOverflow_ = false;
};

class TTFRead : public LarkStdBase {
 public:
  // Reads the offset table of the program in source at origin; a program that is no TrueType
  // program, or lacks a usable head or maxp, is failed.
  TTFRead(PDMFStm* source, ASUns32 origin);
  ~TTFRead() override;
  TTFRead(const TTFRead&) = delete;
  TTFRead& operator=(const TTFRead&) = delete;

  // Big-endian values at a file offset; a seek error raises the file layer's code, a short read
  // 0x40000001.
  ASUns16 ReadUInt16(ASUns32 offset);
  ASUns32 ReadUInt32(ASUns32 offset);
  // A new block (ASFree) of count bytes, or null with the program failed.
  ASUns8* ReadBytes(ASUns32 offset, ASUns32 count);
  bool RangesEqual(ASUns32 offset, TTFRead& other, ASUns32 otherOffset, ASUns32 count);
  // Bytes copied into a writer stream, stopping at the first short write or read.
  ASUns32 CopyRange(ASUns32 offset, ASUns32 count, ToolkitStreamProcs* stm, ToolkitStream handle);

  bool LoadLocations();
  bool LoadNames();
  bool LoadCmaps();
  bool CanMergeWith(TTFRead& other);

  // Borrowed from the reader: the directory entry of a table, null when absent.
  const SfntTableEntry* FindTable(ASUns32 tag);
  // The directory in its own order.
  std::vector<SfntTableEntry> Tables();
  // Bytes of a table, 0 when absent.
  ASUns32 TableLength(ASUns32 tag);
  // Byte offset of glyph i's data inside glyf (i up to the number of glyphs); locations loaded.
  ASUns32 GlyphOffset(ASUns32 i) const;

  std::unique_ptr<TTCodeMap> macMap;
  ASInt32 macKind = 0;
  std::unique_ptr<TTCodeMap> winMap;
  ASInt32 winKind = 0;
  std::unique_ptr<TTCodeMap> unicodeMap;
  ASUns8* locations = nullptr;
  bool longLocations = false;
  ASUns16 numGlyphs = 0;
  TTNameRecordsAndData* names = nullptr;
  PDMFUseKVContext* context = nullptr;
  SfntReaderCtx* reader = nullptr;
  ASUns32 sfntVersion = 0;
  bool failed = true;

 private:
  // Bytes read into dest at offset: fewer than count at the end of the data; raises seek errors.
  ASUns32 ReadInto(ASUns32 offset, ASUns32 count, ASUns8* dest);
  // The whole table, or null (program failed) when it cannot be read.
  ASUns8* ReadTable(const SfntTableEntry* entry);
  bool DecodeCmaps(const ASUns8* cmap, ASUns32 length);
  bool MapsCompatible(TTFRead& other);
  bool TablesAgree(TTFRead& other);

  PDMFStm* source_ = nullptr;
  bool namesLoaded_ = false;
  bool cmapsLoaded_ = false;
};

constexpr ASUns32 kTTVersionTrue = 0x74727565;
// Bytes from this offset of the head are compared between subsets (revision and checksum
// adjustment may differ).
constexpr ASUns32 kTTHeadComparedFrom = 12;

// Tables two subsets must both have (when the first has them) to share a program.
bool TTTableMustMatch(ASUns32 tag);
// Tables the merge builds anew (cmap, glyf, loca, name); every other one must be the same.
bool TTTableMerged(ASUns32 tag);
