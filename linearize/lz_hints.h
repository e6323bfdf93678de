// The primary hint stream of a linearized file: the page offset and shared object tables and the
// generic tables of the document-level groups, computed from a numbered plan whose offset and
// length vectors (by new object number) are filled.
#pragma once

#include "linearize/lz_plan.h"

// The bytes of a hint stream while they are built, in 2,048-byte buffers that never move.
class HintTableRec : public ASAlloc {
 public:
  struct OneBufRec {
    ASUns8 bytes[2048];
    ASUns32 fill = 0;
  };
  HintTableRec() { buffers.emplace_back(new OneBufRec()); }
  ~HintTableRec() override = default;

  void AppendBytes(ASUns32 count, const ASUns8* bytes);  // null: zeros
  void AppendZeroBytes(ASUns32 count) { AppendBytes(count, nullptr); }
  void AppendU32(ASUns32 value);
  void AppendU16(ASUns16 value);
  // (value - least) of each entry in width bits, most significant first, padded to byteCount.
  void AppendPackedRun(ASUns32 width, const AS_vector<ASUns32>& values, ASUns32 least,
                       ASUns32 byteCount);
  // The first count bytes of other over the first count bytes of this record.
  void OverwriteStart(const HintTableRec& other, ASUns32 count);
  AS_vector<ASUns8> Bytes() const;

  AS_vector<std::unique_ptr<OneBufRec>> buffers;
  ASUns32 length = 0;
  // Byte offsets of the optional tables: S T O A V C R M B E L I (0 when absent).
  ASUns32 tableOffsets[12] = {};
};

// The bit width of a value: 0 for 0, else its count of significant bits.
ASUns32 HintBitWidth(ASUns32 value);
// The bytes a run of count values of width bits takes.
ASUns32 HintRunBytes(ASUns32 width, size_t count);

// Appends every table the plan calls for; returns the length in bytes.
ASUns32 LinBuildHintTables(const LinC& lin, HintTableRec& table);
// Builds the tables and makes them the data of the plan's primary hint stream (Flate), with the
// table offsets in its dictionary; returns their length before compression.
ASUns32 LinSetHintStreamData(LinC& lin);
