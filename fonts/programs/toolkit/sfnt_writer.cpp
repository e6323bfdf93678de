// sfnt writer: assembles a font file from client tables with its directory, padding, checksums
// and the head checksum adjustment.
#include <algorithm>
#include <cstring>

#include "fonts/programs/toolkit/sfnt.h"
#include "fonts/programs/toolkit/toolkit_frame_private.h"

namespace {

// Writes an sfnt font from table records whose callbacks produce their own bytes. Tables are
// added, optionally filled, laid out and then written by SfntWriterEnd, and the states below
// reject calls made out of turn. Layout asks each table whether to omit it and fixes the table
// count, which WriteFile needs to reserve the directory before any table goes out. Missing
// checksums are then read back from the destination, and the directory and the head adjustment are
// patched in last.
enum : int32_t {
  kEmpty = 0,
  kTablesAdded = 1,
  kTablesFilled = 2,
  kLaidOut = 3,
  kWritten = 4,
};

enum : uint32_t {
  kOmit = 0x1,
  kChecksumSupplied = 0x2,
};

constexpr uint32_t kChecksumMagic = 0xB1B0AFBA;
constexpr int32_t kMaxTables = 0xFFFF;  // the directory's count is 16 bits

struct OrderItem {
  int32_t table;  // index into the table records
  uint32_t flags;
};

struct WrittenTable {
  SfntTableEntry entry;  // offset from the start of the file
  bool supplied;
};

}  // namespace

// Tables stay where they were added; sorting moves only the small items in order, which refer to
// them by index, so the indices hold through both sorts.
struct SfntWriterCtx {
  ToolkitCommon common;
  int32_t state;
  GrowArray tables;   // SfntTableRec
  GrowArray order;    // OrderItem
  GrowArray written;  // WrittenTable
  bool orderBuilt;
  SfntHeaderValues header;
  uint32_t sfntVersion;
  ToolkitStream destination;
  // Set only while the writer holds a stream it opened itself, so that it is closed once and a
  // client's stream is left open.
  bool openedDestination;
};

namespace {

SfntTableRec* Table(SfntWriterCtx* ctx, int32_t index) {
  return GrowArrayAt<SfntTableRec>(&ctx->tables, index);
}

void BuildOrder(SfntWriterCtx* ctx) {
  if (GrowArraySetCount(&ctx->order, sizeof(OrderItem), ctx->tables.count) != 0)
    ToolkitRaise(&ctx->common, kSfntErrNoMemory);
  for (int32_t i = 0; i < ctx->tables.count; ++i)
    *GrowArrayAt<OrderItem>(&ctx->order, i) = OrderItem{i, 0};
  ctx->orderBuilt = true;
}

// Sorts by the given key, then by tag. Tags are unique in the writer, so the result is fully
// determined although std::sort is not stable.
template <class Key>
void SortOrder(SfntWriterCtx* ctx, Key key) {
  OrderItem* first = GrowArrayAt<OrderItem>(&ctx->order, 0);
  std::sort(first, first + ctx->order.count, [&](const OrderItem& a, const OrderItem& b) {
    const SfntTableRec* ta = Table(ctx, a.table);
    const SfntTableRec* tb = Table(ctx, b.table);
    if (key(ta) != key(tb)) return key(ta) < key(tb);
    return ta->tag < tb->tag;
  });
}

ToolkitStreamProcs* Stm(SfntWriterCtx* ctx) { return &ctx->common.stm; }

int32_t Tell(SfntWriterCtx* ctx) {
  const int32_t at = Stm(ctx)->TellStream(Stm(ctx), ctx->destination);
  if (at < 0) ToolkitRaise(&ctx->common, kSfntErrStream);
  return at;
}

// Takes 64 bits so that start plus a table offset cannot wrap before the range check.
void Seek(SfntWriterCtx* ctx, int64_t offset) {
  if (offset < 0 || offset > 0x7FFFFFFF ||
      Stm(ctx)->SeekStream(Stm(ctx), ctx->destination, static_cast<int32_t>(offset)) != 0)
    ToolkitRaise(&ctx->common, kSfntErrStream);
}

void Write(SfntWriterCtx* ctx, const void* bytes, size_t count) {
  if (count == 0) return;
  if (Stm(ctx)->WriteStream(Stm(ctx), ctx->destination, count, static_cast<const char*>(bytes)) !=
      count)
    ToolkitRaise(&ctx->common, kSfntErrStream);
}

void WriteZeros(SfntWriterCtx* ctx, size_t count) {
  static const char kZeros[256] = {};
  while (count > 0) {
    const size_t n = std::min(count, sizeof kZeros);
    Write(ctx, kZeros, n);
    count -= n;
  }
}

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Sum of big-endian words over bytes that arrive in pieces; a short last word counts as padded.
struct ChecksumSum {
  uint32_t sum = 0;
  uint32_t word = 0;
  int filled = 0;
  void Add(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      word = word << 8 | p[i];
      if (++filled == 4) {
        sum += word;
        word = 0;
        filled = 0;
      }
    }
  }
  // Shifts a partial last word up as if zero bytes followed: 01 02 03 04 05 gives 0x01020304 +
  // 0x05000000 = 0x06020304. The partial word is not cleared, so nothing may be added afterwards.
  uint32_t Finish() {
    if (filled > 0) sum += word << (8 * (4 - filled));
    return sum;
  }
};

// Needs a destination that can be read and repositioned as well as written. An empty table gives
// 0.
uint32_t ReadBackChecksum(SfntWriterCtx* ctx, int32_t start, const SfntTableEntry& entry) {
  Seek(ctx, int64_t{start} + entry.offset);
  ChecksumSum sum;
  uint32_t left = entry.length;
  while (left > 0) {
    char* bytes = nullptr;
    const size_t got = Stm(ctx)->ReadStream(Stm(ctx), ctx->destination, &bytes);
    if (got == 0 || bytes == nullptr) ToolkitRaise(&ctx->common, kSfntErrStream);
    // The stream picks the chunk size, so a chunk may run on past the end of the table.
    const size_t take = std::min<size_t>(got, left);
    sum.Add(reinterpret_cast<const uint8_t*>(bytes), take);
    left -= static_cast<uint32_t>(take);
  }
  return sum.Finish();
}

void WriteFile(SfntWriterCtx* ctx, ToolkitStream destination) {
  if (destination == nullptr) {
    destination = Stm(ctx)->OpenStream(Stm(ctx), kToolkitStreamSfntDestination, 0);
    if (destination == nullptr) ToolkitRaise(&ctx->common, kSfntErrStream);
    ctx->openedDestination = true;
  }
  ctx->destination = destination;
  // The font may begin part way into the stream; directory offsets are relative to this point, and
  // seeks add it back.
  const int32_t start = Tell(ctx);
  const uint16_t n = ctx->header.numTables;
  const size_t headerSize = 12 + size_t{16} * n;
  // Holds the directory's place with zeros, since lengths and checksums are known only after the
  // tables are written.
  WriteZeros(ctx, headerSize);

  SortOrder(ctx, [](const SfntTableRec* t) { return t->writeOrder; });
  // Drops entries left by an earlier attempt.
  ctx->written.count = 0;
  for (int32_t i = 0; i < ctx->order.count; ++i) {
    OrderItem* item = GrowArrayAt<OrderItem>(&ctx->order, i);
    if (item->flags & kOmit) continue;
    SfntTableRec* table = Table(ctx, item->table);
    const int32_t offset = Tell(ctx);
    int32_t supplied = 0;
    uint32_t checksum = 0;
    if (table->WriteTable(table, Stm(ctx), destination, &supplied, &checksum) != 0)
      ToolkitRaise(&ctx->common, kSfntErrTableFailed);
    const int32_t end = Tell(ctx);
    if (end < offset || offset < start) ToolkitRaise(&ctx->common, kSfntErrStream);
    const uint32_t length = static_cast<uint32_t>(end - offset);
    // The padding is not counted in the length: 10 bytes get 2 zeros, 12 get none. The header is a
    // multiple of four long too, so every table starts on a four-byte boundary relative to start.
    WriteZeros(ctx, (4 - length % 4) % 4);
    if (supplied) item->flags |= kChecksumSupplied;
    const int32_t index = GrowArrayNextIndex(&ctx->written, sizeof(WrittenTable));
    if (index < 0) ToolkitRaise(&ctx->common, kSfntErrNoMemory);
    *GrowArrayAt<WrittenTable>(&ctx->written, index) = WrittenTable{
        {table->tag, checksum, static_cast<uint32_t>(offset - start), length}, supplied != 0};
  }

  WrittenTable* first = GrowArrayAt<WrittenTable>(&ctx->written, 0);
  WrittenTable* last = first + ctx->written.count;
  // Waits until all tables are out, because reading back moves the stream position. It also comes
  // before head's adjustment is patched, so that patch does not enter head's own checksum.
  for (WrittenTable* t = first; t != last; ++t)
    if (!t->supplied) t->entry.checksum = ReadBackChecksum(ctx, start, t->entry);
  std::sort(first, last,
            [](const WrittenTable& a, const WrittenTable& b) { return a.entry.tag < b.entry.tag; });

  auto* header = static_cast<uint8_t*>(ToolkitAlloc(&ctx->common, headerSize));
  struct Release {
    ToolkitCommon* c;
    void* block;
    ~Release() { ToolkitFree(c, block); }
  } release{&ctx->common, header};
  Put32(header, ctx->sfntVersion);
  Put16(header + 4, n);
  Put16(header + 6, ctx->header.searchRange);
  Put16(header + 8, ctx->header.entrySelector);
  Put16(header + 10, ctx->header.rangeShift);
  for (int32_t i = 0; i < ctx->written.count; ++i) {
    uint8_t* p = header + 12 + 16 * i;
    Put32(p, first[i].entry.tag);
    Put32(p + 4, first[i].entry.checksum);
    Put32(p + 8, first[i].entry.offset);
    Put32(p + 12, first[i].entry.length);
  }
  Seek(ctx, start);
  Write(ctx, header, headerSize);

  for (WrittenTable* t = first; t != last; ++t) {
    // A head too short for its adjustment field is left alone rather than overrun.
    if (t->entry.tag != SfntTag("head") || t->entry.length < 12) continue;
    // The file's sum is the header's sum plus the table checksums, because each part fills whole
    // 32-bit words. The subtraction from the magic number wraps modulo 2^32.
    ChecksumSum sum;
    sum.Add(header, headerSize);
    uint32_t total = sum.Finish();
    for (WrittenTable* u = first; u != last; ++u) total += u->entry.checksum;
    uint8_t adjustment[4];
    Put32(adjustment, kChecksumMagic - total);
    Seek(ctx, int64_t{start} + t->entry.offset + 8);
    Write(ctx, adjustment, 4);
  }

  if (ctx->openedDestination) {
    // Cleared before the close, so a failed close does not make SfntWriterEnd close the stream
    // again.
    ctx->openedDestination = false;
    if (Stm(ctx)->CloseStream(Stm(ctx), destination) == -1)
      ToolkitRaise(&ctx->common, kSfntErrStream);
  }
}

}  // namespace

SfntWriterCtx* SfntWriterNew(const ToolkitMemProcs* mem, const ToolkitStreamProcs* stm,
                             int32_t version, int32_t s1, int32_t s2, int32_t s3, int32_t s4,
                             int32_t s5, int32_t s6) {
  if (!ToolkitInterfaceMatches(version, kToolkitSfntWriterVersion, s1, s2, s3, s4, s5, s6))
    return nullptr;
  auto* ctx = ToolkitContextNew<SfntWriterCtx>(mem, stm);
  if (ctx == nullptr) return nullptr;
  if (ToolkitCommonNew(&ctx->common, mem, stm, kSfntErrNoMemory, SfntWriterErrorText) != 0) {
    ToolkitContextFree(&ctx->common, ctx);
    return nullptr;
  }
  GrowArrayInit(ctx->common.arrays, &ctx->tables, 20, 20, false);
  GrowArrayInit(ctx->common.arrays, &ctx->order, 20, 20, false);
  GrowArrayInit(ctx->common.arrays, &ctx->written, 20, 20, false);
  return ctx;
}

void SfntWriterFree(SfntWriterCtx* ctx) {
  if (ctx == nullptr) return;
  GrowArrayFree(&ctx->tables);
  GrowArrayFree(&ctx->order);
  GrowArrayFree(&ctx->written);
  // The context block goes last, since the common record passed along to free it lives inside that
  // block.
  ToolkitCommonRelease(&ctx->common);
  ToolkitContextFree(&ctx->common, ctx);
}

// Stores a copy, and the callbacks later receive that copy rather than the caller's record. A null
// record, a missing required callback and a full list return kSfntErrOrder, just like a call made
// too late. FillTable may be null.
int32_t SfntWriterAddTable(SfntWriterCtx* ctx, const SfntTableRec* table) {
  if (ctx->state > kTablesAdded || table == nullptr || table->PrepareTable == nullptr ||
      table->WriteTable == nullptr || ctx->tables.count >= kMaxTables)
    return kSfntErrOrder;
  for (int32_t i = 0; i < ctx->tables.count; ++i)
    if (Table(ctx, i)->tag == table->tag) return kSfntErrDuplicateTag;
  return ToolkitGuard(&ctx->common, [&] {
    const int32_t index = GrowArrayNextIndex(&ctx->tables, sizeof(SfntTableRec));
    if (index < 0) ToolkitRaise(&ctx->common, kSfntErrNoMemory);
    *Table(ctx, index) = *table;
    // A failed fill or layout may have built the order already while the state still admits more
    // tables.
    ctx->orderBuilt = false;
    ctx->state = kTablesAdded;
  });
}

// Calls FillTable in the order the tables were added. The state advances only if all succeed, so a
// call after a failure starts again from the first table.
int32_t SfntWriterFillTables(SfntWriterCtx* ctx) {
  if (ctx->state > kTablesAdded) return kSfntErrOrder;
  return ToolkitGuard(&ctx->common, [&] {
    BuildOrder(ctx);
    for (int32_t i = 0; i < ctx->order.count; ++i) {
      SfntTableRec* table = Table(ctx, GrowArrayAt<OrderItem>(&ctx->order, i)->table);
      if (table->FillTable != nullptr && table->FillTable(table) != 0)
        ToolkitRaise(&ctx->common, kSfntErrTableFailed);
    }
    ctx->state = kTablesFilled;
  });
}

// May be repeated, even after a file was written, which runs PrepareTable again and permits
// another SfntWriterEnd. Filling may be skipped; the order is then built here.
int32_t SfntWriterLayout(SfntWriterCtx* ctx) {
  if (ctx->state == kEmpty) return kSfntErrOrder;
  return ToolkitGuard(&ctx->common, [&] {
    if (!ctx->orderBuilt) BuildOrder(ctx);
    SortOrder(ctx, [](const SfntTableRec* t) { return t->prepareOrder; });
    int32_t n = 0;
    for (int32_t i = 0; i < ctx->order.count; ++i) {
      OrderItem* item = GrowArrayAt<OrderItem>(&ctx->order, i);
      SfntTableRec* table = Table(ctx, item->table);
      int32_t omit = 0;
      if (table->PrepareTable(table, &omit) != 0) ToolkitRaise(&ctx->common, kSfntErrTableFailed);
      item->flags = omit ? uint32_t{kOmit} : 0u;
      if (!omit) ++n;
    }
    SfntHeaderValues h{};
    h.numTables = static_cast<uint16_t>(n);
    if (n > 0) {
      // Finds the largest power of two not above n. For 10 tables the selector stops at 3, so the
      // search range is 16 * 8 = 128 and the range shift 160 - 128 = 32.
      uint32_t selector = 0;
      while ((2u << selector) <= static_cast<uint32_t>(n)) ++selector;
      h.entrySelector = static_cast<uint16_t>(selector);
      h.searchRange = static_cast<uint16_t>(16u << selector);
      h.rangeShift = static_cast<uint16_t>(16u * n - (16u << selector));
    }
    ctx->header = h;
    ctx->state = kLaidOut;
  });
}

// A null destination makes WriteFile open one. After a failure the state stays at kLaidOut, so the
// call can be repeated; after success a new layout is needed first.
int32_t SfntWriterEnd(SfntWriterCtx* ctx, ToolkitStream destination, uint32_t sfntVersion) {
  if (ctx->state != kLaidOut) return kSfntErrOrder;
  ctx->sfntVersion = sfntVersion;
  const int32_t result = ToolkitGuard(&ctx->common, [&] { WriteFile(ctx, destination); });
  if (result != 0 && ctx->openedDestination) {
    ctx->openedDestination = false;
    Stm(ctx)->CloseStream(Stm(ctx), ctx->destination);
  }
  ctx->destination = nullptr;
  if (result == 0) ctx->state = kWritten;
  return result;
}

SfntHeaderValues SfntWriterHeader(const SfntWriterCtx* ctx) { return ctx->header; }
