// sfnt reader: finds the tables of a font, or the members of a collection, in the client's source.
#include <algorithm>
#include <cstring>

#include "fonts/programs/toolkit/sfnt.h"
#include "fonts/programs/toolkit/toolkit_frame_private.h"

namespace {

enum : uint32_t {
  kOpenedSource = 0x1,     // stream 7, closed by the reader
  kClientSource = 0x2,     // the client's handle
  kFoundCollection = 0x4,  // kept until End: member offsets count from the collection start
};

constexpr uint32_t kVersionTrueType = 0x00010000;

}  // namespace

// The three buffer pointers describe the block last returned by ReadStream, with cursor at the
// next unread byte. The directory and the member list are separate, so a member's directory can be
// read while the list stays available.
struct SfntReaderCtx {
  ToolkitCommon common;
  uint32_t flags;
  ToolkitStream source;
  const char* bufferStart;
  const char* bufferEnd;
  const char* cursor;
  GrowArray directory;  // SfntTableEntry
  int32_t iterNext;
  GrowArray members;  // uint32_t absolute member offsets
  uint32_t collectionOrigin;
};

namespace {

// SeekStream takes a signed 32-bit position, so offsets above 0x7FFFFFFF are refused before the
// cast could turn them negative.
void Seek(SfntReaderCtx* ctx, uint32_t offset) {
  ToolkitStreamProcs* stm = &ctx->common.stm;
  if (offset > 0x7FFFFFFF || stm->SeekStream(stm, ctx->source, static_cast<int32_t>(offset)) != 0)
    ToolkitRaise(&ctx->common, kSfntErrStream);
  // Drops the old block; otherwise ReadBytes would go on serving bytes from the previous position.
  ctx->bufferStart = ctx->bufferEnd = ctx->cursor = nullptr;
}

// Copies n bytes even when they span stream blocks: with one byte left in the buffer, a four-byte
// read takes that byte, fetches the next block and takes three more.
void ReadBytes(SfntReaderCtx* ctx, uint8_t* out, size_t n) {
  while (n > 0) {
    // Also true right after Seek, when both pointers are null, so the first read fetches a block.
    if (ctx->cursor == ctx->bufferEnd) {
      char* bytes = nullptr;
      ToolkitStreamProcs* stm = &ctx->common.stm;
      const size_t got = stm->ReadStream(stm, ctx->source, &bytes);
      // An empty block means the data ended before the requested bytes, which is a stream error
      // here and not a short read.
      if (got == 0 || bytes == nullptr) ToolkitRaise(&ctx->common, kSfntErrStream);
      ctx->bufferStart = ctx->cursor = bytes;
      ctx->bufferEnd = bytes + got;
    }
    const size_t take = std::min(n, static_cast<size_t>(ctx->bufferEnd - ctx->cursor));
    memcpy(out, ctx->cursor, take);
    ctx->cursor += take;
    out += take;
    n -= take;
  }
}

// Assembles the bytes in big-endian order whatever the host's order: 00 01 00 00 becomes
// 0x00010000, the value of kVersionTrueType.
uint32_t Read32(SfntReaderCtx* ctx) {
  uint8_t b[4];
  ReadBytes(ctx, b, 4);
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | b[3];
}

uint16_t Read16(SfntReaderCtx* ctx) {
  uint8_t b[2];
  ReadBytes(ctx, b, 2);
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

// Runs after SfntReaderRead has consumed the tag, so the stream stands at the collection version.
// Member offsets become absolute by adding origin: 32 in a collection at 100 is stored as 132.
void ReadCollection(SfntReaderCtx* ctx, uint32_t origin) {
  Read32(ctx);  // collection version
  const uint32_t count = Read32(ctx);
  // Members are added as they arrive, so a wild count allocates no more than the source holds.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = Read32(ctx);
    const int32_t index = GrowArrayNextIndex(&ctx->members, sizeof(uint32_t));
    if (index < 0) ToolkitRaise(&ctx->common, kSfntErrNoMemory);
    *GrowArrayAt<uint32_t>(&ctx->members, index) = origin + offset;
  }
  // Recorded only once every member has been read; ReadDirectory uses it as the base for table
  // offsets.
  ctx->collectionOrigin = origin;
  ctx->flags |= kFoundCollection;
}

void ReadDirectory(SfntReaderCtx* ctx, uint32_t origin) {
  const uint16_t count = Read16(ctx);
  // The three search fields are read only to move past them to the first entry.
  Read16(ctx);  // searchRange
  Read16(ctx);  // entrySelector
  Read16(ctx);  // rangeShift
  // Table offsets in a member count from the collection start, not from the member. For a
  // collection at 100 with a member at 132, a table offset of 500 becomes 600, not 632.
  const uint32_t base = (ctx->flags & kFoundCollection) ? ctx->collectionOrigin : origin;
  for (uint16_t i = 0; i < count; ++i) {
    SfntTableEntry entry;
    // The four reads must keep this order, which is the order of the fields in the file.
    entry.tag = Read32(ctx);
    entry.checksum = Read32(ctx);
    entry.offset = base + Read32(ctx);
    entry.length = Read32(ctx);
    const int32_t index = GrowArrayNextIndex(&ctx->directory, sizeof entry);
    if (index < 0) ToolkitRaise(&ctx->common, kSfntErrNoMemory);
    *GrowArrayAt<SfntTableEntry>(&ctx->directory, index) = entry;
  }
}

}  // namespace

SfntReaderCtx* SfntReaderNew(const ToolkitMemProcs* mem, const ToolkitStreamProcs* stm,
                             int32_t version, int32_t s1, int32_t s2, int32_t s3, int32_t s4,
                             int32_t s5, int32_t s6) {
  // Refuses before anything is allocated when the caller's interface version or structure sizes do
  // not match.
  if (!ToolkitInterfaceMatches(version, kToolkitSfntReaderVersion, s1, s2, s3, s4, s5, s6))
    return nullptr;
  auto* ctx = ToolkitContextNew<SfntReaderCtx>(mem, stm);
  if (ctx == nullptr) return nullptr;
  if (ToolkitCommonNew(&ctx->common, mem, stm, kSfntErrNoMemory, SfntReaderErrorText) != 0) {
    ToolkitContextFree(&ctx->common, ctx);
    return nullptr;
  }
  GrowArrayInit(ctx->common.arrays, &ctx->directory, 40, 40, false);
  GrowArrayInit(ctx->common.arrays, &ctx->members, 4, 16, false);
  return ctx;
}

void SfntReaderFree(SfntReaderCtx* ctx) {
  if (ctx == nullptr) return;
  // A client's handle is left open; only a stream the reader opened itself, and End has not yet
  // closed, is closed here.
  if (ctx->flags & kOpenedSource) ctx->common.stm.CloseStream(&ctx->common.stm, ctx->source);
  // Both arrays were set up with common's array support, so they go before common is released.
  GrowArrayFree(&ctx->directory);
  GrowArrayFree(&ctx->members);
  ToolkitCommonRelease(&ctx->common);
  ToolkitContextFree(&ctx->common, ctx);
}

// To read a collection, call this at its start, then again with each SfntCollectionMemberOffset as
// origin, and call SfntReaderEnd last. Errors raised by the helpers surface as the guard's result.
int32_t SfntReaderRead(SfntReaderCtx* ctx, ToolkitStream source, uint32_t origin,
                       uint32_t* version) {
  const int32_t result = ToolkitGuard(&ctx->common, [&] {
    // Entries handed out by earlier calls must not be used from here on, as their places are about
    // to be refilled.
    ctx->directory.count = 0;
    ctx->iterNext = 0;
    // The source is chosen once and kept until SfntReaderEnd; the source argument of later calls
    // is ignored.
    if (!(ctx->flags & (kOpenedSource | kClientSource))) {
      if (source != nullptr) {
        ctx->source = source;
        ctx->flags |= kClientSource;
      } else {
        ToolkitStreamProcs* stm = &ctx->common.stm;
        ctx->source = stm->OpenStream(stm, kToolkitStreamSfntSource, 0);
        if (ctx->source == nullptr) ToolkitRaise(&ctx->common, kSfntErrStream);
        // Set only after the open succeeded, so neither SfntReaderEnd nor SfntReaderFree closes a
        // null stream.
        ctx->flags |= kOpenedSource;
      }
    }
    Seek(ctx, origin);
    const uint32_t v = Read32(ctx);
    // Stored before the value is judged, so the caller can see the unknown version even when the
    // result is 3.
    if (version != nullptr) *version = v;
    if (v == SfntTag("ttcf")) {
      // The list is reset only for a new collection, so reading a member's directory keeps the
      // offsets of its siblings.
      ctx->members.count = 0;
      ReadCollection(ctx, origin);
    } else if (v == SfntTag("true") || v == SfntTag("typ1") || v == kVersionTrueType ||
               v == SfntTag("OTTO")) {
      ReadDirectory(ctx, origin);
    } else {
      ToolkitRaise(&ctx->common, kSfntErrVersion);
    }
  });
  // A failed read leaves no half directory behind.
  if (result != 0) ctx->directory.count = 0;
  return result;
}

const SfntTableEntry* SfntTableIterNext(SfntReaderCtx* ctx) {
  // Reaching the end also rewinds, so the call after the null starts again at the first entry.
  if (ctx->iterNext >= ctx->directory.count) {
    ctx->iterNext = 0;
    return nullptr;
  }
  return GrowArrayAt<SfntTableEntry>(&ctx->directory, ctx->iterNext++);
}

// Searches in directory order without touching iterNext, so it can be used during an iteration.
// With duplicate tags the first entry wins.
const SfntTableEntry* SfntFindTable(SfntReaderCtx* ctx, uint32_t tag) {
  for (int32_t i = 0; i < ctx->directory.count; ++i) {
    const SfntTableEntry* entry = GrowArrayAt<SfntTableEntry>(&ctx->directory, i);
    if (entry->tag == tag) return entry;
  }
  return nullptr;
}

// Clearing the flags forgets the source and the collection base, so the next read may use another
// source. The directory and member list stay readable.
int32_t SfntReaderEnd(SfntReaderCtx* ctx) {
  int32_t result = kSfntOK;
  if (ctx->flags & kOpenedSource) {
    // The flags are cleared even when the close fails, so SfntReaderFree does not close the stream
    // a second time.
    if (ctx->common.stm.CloseStream(&ctx->common.stm, ctx->source) == -1) result = kSfntErrStream;
  }
  ctx->flags = 0;
  ctx->source = nullptr;
  ctx->bufferStart = ctx->bufferEnd = ctx->cursor = nullptr;
  return result;
}

int32_t SfntCollectionMemberCount(const SfntReaderCtx* ctx) { return ctx->members.count; }

uint32_t SfntCollectionMemberOffset(const SfntReaderCtx* ctx, int32_t index) {
  if (index < 0 || index >= ctx->members.count) return 0;
  return *GrowArrayAt<uint32_t>(&ctx->members, index);
}

// Zero after a collection read or a failed read, since both leave the directory empty.
int32_t SfntReaderTableCount(const SfntReaderCtx* ctx) { return ctx->directory.count; }
