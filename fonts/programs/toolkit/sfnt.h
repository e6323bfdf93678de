// sfnt reader and writer: the table directory of TrueType and OpenType fonts and collections.
// Neither knows the contents of any table.
#pragma once

#include "fonts/programs/toolkit/toolkit_frame.h"

// Result codes of both components.
enum : int32_t {
  kSfntOK = 0,
  kSfntErrNoMemory = 1,
  kSfntErrStream = 2,
  kSfntErrVersion = 3,       // reader: the data at the origin is no sfnt
  kSfntErrTableFailed = 3,   // writer: a table callback failed
  kSfntErrDuplicateTag = 4,  // writer
  kSfntErrOrder = 5,         // writer: call out of order or bad table record
};

// Four-byte tags and versions as big-endian numbers.
constexpr uint32_t SfntTag(const char (&t)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[3]));
}

// One directory entry; offset is absolute in the source.
struct SfntTableEntry {
  uint32_t tag;
  uint32_t checksum;
  uint32_t offset;
  uint32_t length;
};

// ---- Reader ----------------------------------------------------------------------------------

struct SfntReaderCtx;

SfntReaderCtx* SfntReaderNew(const ToolkitMemProcs* mem, const ToolkitStreamProcs* stm,
                             int32_t version, int32_t s1, int32_t s2, int32_t s3, int32_t s4,
                             int32_t s5, int32_t s6);
void SfntReaderFree(SfntReaderCtx* ctx);
// Reads the sfnt or collection header at origin (source: the handle given on the first call,
// else stream 7); 0, 2 (stream) or 3 (no sfnt). A collection gives its members, no directory.
int32_t SfntReaderRead(SfntReaderCtx* ctx, ToolkitStream source, uint32_t origin,
                       uint32_t* version);
// Borrowed from the reader until the next read: the next entry, null after the last.
const SfntTableEntry* SfntTableIterNext(SfntReaderCtx* ctx);
// Borrowed: the entry with that tag, null when absent.
const SfntTableEntry* SfntFindTable(SfntReaderCtx* ctx, uint32_t tag);
// Closes the source when the reader opened it; 2 when that close fails.
int32_t SfntReaderEnd(SfntReaderCtx* ctx);
// Members of the collection found by the last collection read: their count, and the absolute
// offset of one (0 past the end).
int32_t SfntCollectionMemberCount(const SfntReaderCtx* ctx);
uint32_t SfntCollectionMemberOffset(const SfntReaderCtx* ctx, int32_t index);
// Entries of the directory read last.
int32_t SfntReaderTableCount(const SfntReaderCtx* ctx);

// ---- Writer ----------------------------------------------------------------------------------

// A table as the client describes it; the writer copies it and passes its copy to the callbacks.
struct SfntTableRec {
  void* client;
  uint32_t tag;
  // Optional; non-zero fails the fill.
  int32_t (*FillTable)(SfntTableRec* table);
  // Sets *omit non-zero to leave the table out; non-zero fails the layout.
  int32_t (*PrepareTable)(SfntTableRec* table, int32_t* omit);
  // Writes the table's bytes through stm; may supply its checksum (*supplied non-zero).
  int32_t (*WriteTable)(SfntTableRec* table, ToolkitStreamProcs* stm, ToolkitStream handle,
                        int32_t* supplied, uint32_t* checksum);
  void* clientWords[2];
  int32_t prepareOrder;
  int32_t writeOrder;
};

struct SfntWriterCtx;

SfntWriterCtx* SfntWriterNew(const ToolkitMemProcs* mem, const ToolkitStreamProcs* stm,
                             int32_t version, int32_t s1, int32_t s2, int32_t s3, int32_t s4,
                             int32_t s5, int32_t s6);
void SfntWriterFree(SfntWriterCtx* ctx);
int32_t SfntWriterAddTable(SfntWriterCtx* ctx, const SfntTableRec* table);
int32_t SfntWriterFillTables(SfntWriterCtx* ctx);
int32_t SfntWriterLayout(SfntWriterCtx* ctx);
// Writes the file to destination (null: stream 15, opened and closed by the writer).
int32_t SfntWriterEnd(SfntWriterCtx* ctx, ToolkitStream destination, uint32_t sfntVersion);

// Header values of the last layout.
struct SfntHeaderValues {
  uint16_t numTables;
  uint16_t searchRange;
  uint16_t entrySelector;
  uint16_t rangeShift;
};
SfntHeaderValues SfntWriterHeader(const SfntWriterCtx* ctx);
