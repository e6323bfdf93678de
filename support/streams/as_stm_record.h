// The stream record: a buffer window plus a table of fourteen procedures. Every byte pipe of the
// library (memory and client streams, filters, the face of the class streams) is one of these.
// The layer never raises: failures return -1 (or fewer items) and set 0x10, end of data sets 0x8.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/core/as_memory.h"

struct _t_ASStmRec;
typedef _t_ASStmRec* ASStm;

// Stream flags.
enum : uint32_t {
  kASStmReadable = 0x1,
  kASStmWritable = 0x2,
  kASStmReadWrite = 0x4,
  kASStmEOF = 0x8,
  kASStmError = 0x10,
  kASStmKeepOpen = 0x20,
  kASStmSeekable = 0x40,
  kASStmMemBlock = 0x100,
};

// Seek origins of the record layer (the class streams use 1, 2, 3 instead).
enum : int { kASStmSeekStart = 0, kASStmSeekCurrent = 1, kASStmSeekEnd = 2 };

struct ASStmProcs {
  int (*fill)(ASStm stm);                // buffer empty: refill, return first byte or -1
  int (*flushBuf)(int byte, ASStm stm);  // buffer full: empty it, store byte
  uint32_t (*read)(void* buf, uint32_t itemSize, uint32_t count, ASStm stm);  // items read
  uint32_t (*write)(const void* buf, uint32_t itemSize, uint32_t count, ASStm stm);
  int (*unget)(int byte, ASStm stm);
  int (*flush)(ASStm stm);
  int (*close)(ASStm stm);  // finishes and frees; the handle is dead after
  int32_t (*available)(ASStm stm);
  int (*reset)(ASStm stm);
  int (*finish)(ASStm stm);
  int (*seek)(ASStm stm, int32_t offset, int whence);
  int32_t (*tell)(ASStm stm);
  void* (*directAccess)(ASStm stm, int32_t offset, int32_t length);
  const char* name;  // "!..." marks a filter stacked on another stream
};

struct _t_ASStmRec {
  int32_t cnt;    // read: unread bytes in the buffer; write: free bytes; < 0 sends to the table
  uint8_t* ptr;   // next byte to read or write
  uint8_t* base;  // start of the buffer
  uint32_t flags;
  const ASStmProcs* procs;
  intptr_t aux1;  // kind-specific
  intptr_t aux2;  // kind-specific
};

// Allocator object of streams and filters (calloc and free are the slots streams use).
using ASStmAllocator = ASAllocatorObj;

// The process-wide allocator object, or the library's default one when none is installed.
// Borrowed; never null.
ASStmAllocator* ASStmGetDefaultAllocator();

// One zeroed block from the allocator holding the record and extraBytes after it; null when the
// allocator has no memory. The allocator must not be null.
ASStm ASStmNewWithProcs(const ASStmProcs* procs, ASStmAllocator* allocator, uint32_t extraBytes);
// The kind-specific bytes that follow the header.
inline void* ASStmExtra(ASStm stm) { return stm + 1; }
// Frees a record without closing it; null is ignored.
void ASStmFree(ASStm stm);

inline int ASStmGetc(ASStm stm) {
  if (--stm->cnt < 0) return stm->procs->fill(stm);
  return *stm->ptr++;
}

inline int ASStmPutByte(int byte, ASStm stm) {
  if (--stm->cnt < 0) return stm->procs->flushBuf(byte & 0xFF, stm);
  *stm->ptr++ = static_cast<uint8_t>(byte);
  return byte & 0xFF;
}

uint32_t ASStmRead(void* buf, uint32_t itemSize, uint32_t count, ASStm stm);
uint32_t ASStmWrite(const void* buf, uint32_t itemSize, uint32_t count, ASStm stm);
int ASStmUnGetc(int byte, ASStm stm);
int ASStmFlush(ASStm stm);
int ASStmClose(ASStm stm);
int32_t ASStmTell(ASStm stm);
int ASStmSeek(ASStm stm, int32_t offset, int whence);
int32_t ASStmAvailable(ASStm stm);

// Set the flag and return -1, so fill entries can `return ASStmMarkEOF(stm);`.
int ASStmMarkEOF(ASStm stm);
int ASStmMarkError(ASStm stm);

// Shared default entries.
uint32_t ASStmDefaultRead(void* buf, uint32_t itemSize, uint32_t count, ASStm stm);
uint32_t ASStmDefaultWrite(const void* buf, uint32_t itemSize, uint32_t count, ASStm stm);
int ASStmDefaultUnget(int byte, ASStm stm);
int ASStmDefaultFlushBuf(int byte, ASStm stm);
int ASStmDefaultFlush(ASStm stm);
int ASStmDefaultClose(ASStm stm);
int32_t ASStmDefaultAvailable(ASStm stm);

// Placeholders for entries a kind does not support, one overload per entry shape.
int ASProcReturnMinusOne(ASStm stm);
int ASProcReturnMinusOne(int byte, ASStm stm);
int ASProcReturnMinusOne(ASStm stm, int32_t offset, int whence);
uint32_t ASProcReturnZero(void* buf, uint32_t itemSize, uint32_t count, ASStm stm);
uint32_t ASProcReturnZero(const void* buf, uint32_t itemSize, uint32_t count, ASStm stm);
void* ASProcReturnZero(ASStm stm, int32_t offset, int32_t length);

// The table of a record that is not (or no longer) open: -1 everywhere, 0 items, no data.
extern const ASStmProcs kASStmClosedProcs;

// Closes the stream it holds when it goes.
struct ASStmCloser {
  void operator()(ASStm stm) const { ASStmClose(stm); }
};
