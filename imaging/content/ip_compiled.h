// Compiled content: the operator stream and its side chunks, as the parser writes them and the
// content machine reads them. Every value is little-endian; reals are 32-bit floats.
#pragma once

#include <cstring>

#include "cos/cos.h"
#include "support/core/as_containers.h"
#include "support/core/as_types.h"

enum : ASInt32 {
  kIPChunkOperators = 1,
  kIPChunkStrings = 2,
  kIPChunkRecords = 3,
  kIPChunkSpare = 4
};

// A byte array of one kind, referenced from the directory at its slot.
struct IPChunk {
  ASArray* bytes;
  ASInt32 kind;
  ASInt32 slot;  // byte offset of its reference in the directory: 0, 4, 8 ...
};

struct IPCursorPair {
  ASInt32 slot;
  ASInt32 position;
};
// One pair per chunk kind, in kind order.
struct IPCursor {
  IPCursorPair pair[4];
};

constexpr ASInt32 kIPChunkCapacity = 5120;
constexpr ASInt32 kIPFirstOperatorGrowth = 256;
constexpr ASInt32 kIPOperatorGrowth = 128;
constexpr ASInt32 kIPStringGrowth = 256;
constexpr ASInt32 kIPRecordGrowth = 5120;
constexpr ASInt32 kIPDirectoryCapacity = 1024;
constexpr ASUns32 kIPRecordSwitchBytes = 4096;
constexpr ASUns32 kIPMaxRecordBytes = 32767;
constexpr ASUns32 kIPMaxOffset = 0xFFFF;
constexpr ASInt32 kIPMaxStringBytes = 32764;
constexpr ASInt32 kIPStepTokens = 150;
// Bytes of a %2: the index and eight 32-bit values.
constexpr ASUns32 kIPSwitchBytes = 2 + 8 * 4;

// Path record header; the segments follow it directly.
struct IPPathHeader {
  float box[4];
  ASUns16 flags;
  ASUns16 zero;
  ASUns32 segmentBytes;
};
static_assert(sizeof(IPPathHeader) == 24);

enum : ASUns16 {
  kIPPathClipNonZero = 0x01,
  kIPPathClipEvenOdd = 0x02,
  kIPPathFillNonZero = 0x04,
  kIPPathFillEvenOdd = 0x08,
  kIPPathStroke = 0x10,
  kIPPathClose = 0x40,
  kIPPathNoPaint = 0x80,
};

struct IPTextObjectRecord {
  float box[4];
  ASUns32 zero;
};
static_assert(sizeof(IPTextObjectRecord) == 20);

struct IPShowRecord {
  float box[4];
  float limit;
  ASUns32 zero[2];
  ASUns32 text;  // string offset, or the array record's offset for TJ
  ASUns16 length;
  ASUns16 zero2;
};
static_assert(sizeof(IPShowRecord) == 36);

// Head of an array record; the elements follow as 8-byte operands.
struct IPArrayRecord {
  ASUns16 count;
  ASUns16 zero;
};
static_assert(sizeof(IPArrayRecord) == 4);

// Operand record of an X letter: the name, and the resolved XObject record once the machine
// knows it (slot 0, offset -1 until then).
struct IPNameObjectRecord {
  CosObj name;
  ASInt32 slot;
  ASInt32 offset;
};
static_assert(sizeof(IPNameObjectRecord) == 16);

// Unaligned little-endian reads and writes of compiled bytes (the host is little-endian).
template <class T>
inline T IPReadAt(const ASUns8* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}
template <class T>
inline void IPWriteAt(ASUns8* bytes, const T& value) {
  std::memcpy(bytes, &value, sizeof value);
}
