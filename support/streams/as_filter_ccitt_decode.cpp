// The fax decoder: one row per fill, kept as changing elements against the previous row, with
// the recovery rules for damaged rows.
#include <cstring>
#include <utility>

#include "support/streams/as_filter_ccitt_private.h"
#include "support/streams/as_filter_private.h"

using namespace ccitt;

namespace {

constexpr uint32_t kRowSlack = 21;

// The source's bits, high bit first. Every byte since the mark (the start of the row being read)
// is kept, so that a row cut short by a source whose bytes have not arrived yet can be read again
// from its start once they have.
struct FaxReader {
  ASStm source;
  uint8_t* bytes;  // capacity bytes, then 4 zero bytes for look-ahead
  uint32_t capacity;
  uint32_t count;   // bytes kept
  uint32_t bitPos;  // read position in bits from bytes[0]
  uint32_t markBit;
  bool waiting;   // the source answered "not yet"
  bool overflow;  // more bits than a row can take
};

struct DecodeState {
  ASFilterRec common;
  Settings s;
  FaxReader reader;
  uint32_t rowBytes;
  int32_t capacity;  // changing elements a row may hold, sentinels excluded
  int32_t* cur;
  int32_t* ref;
  uint8_t* row;  // one free byte, the packed row, slack
  int32_t rowsDone;
  int32_t damaged;  // never reset while decoding
  int32_t resync;   // damaged rows in the current run
  uint16_t sawEOL;  // EndOfLine: the first EOL has been found
  uint16_t failed;
};

enum class Row { kDone, kDamaged, kEnd, kFail, kWaiting };

bool Need(FaxReader* r, int n) {
  while (r->count * 8 - r->bitPos < static_cast<uint32_t>(n)) {
    if (r->count == r->capacity) {
      r->overflow = true;
      return false;
    }
    ASStm src = r->source;
    int c;
    if (src->cnt > 0) {
      --src->cnt;
      c = *src->ptr++;
    } else {
      c = ASStmGetc(src);
      if (c < 0) {
        if (ASFilterSourceWaiting(src)) r->waiting = true;
        return false;
      }
    }
    r->bytes[r->count++] = static_cast<uint8_t>(c);
  }
  return true;
}

// The next n (1..24) bits; bits not there yet read as 0.
uint32_t Peek(const FaxReader* r, int n) {
  const uint32_t i = r->bitPos >> 3;
  uint32_t w = 0;
  for (uint32_t k = 0; k < 4; ++k) w = (w << 8) | (i + k < r->count ? r->bytes[i + k] : 0u);
  return (w << (r->bitPos & 7)) >> (32 - n);
}

inline void Skip(FaxReader* r, int n) { r->bitPos += static_cast<uint32_t>(n); }
inline uint32_t BitsHeld(const FaxReader* r) { return r->count * 8 - r->bitPos; }

// Forgets the bytes read so far: the reader cannot go back before this point.
void Mark(FaxReader* r) {
  const uint32_t k = r->bitPos >> 3;
  if (k > 0) {
    std::memmove(r->bytes, r->bytes + k, r->count - k);
    r->count -= k;
    r->bitPos -= 8 * k;
  }
  r->markBit = r->bitPos;
}

// Gives whole unread bytes back to the source, newest first; those it refuses stay here.
void Release(FaxReader* r) {
  while (r->count > (r->bitPos + 7) / 8) {
    ASStm src = r->source;
    if (src->procs->unget(r->bytes[r->count - 1], src) == -1) return;
    --r->count;
  }
}

// The next n (<= 24) bits, zero-padded past the end of the source; *avail is how many are real.
uint32_t PeekPadded(FaxReader* r, int n, int* avail) {
  Need(r, n);
  const uint32_t held = BitsHeld(r);
  *avail = held < static_cast<uint32_t>(n) ? static_cast<int>(held) : n;
  return Peek(r, n);
}

int ReadBit(FaxReader* r) {
  if (!Need(r, 1)) return -1;
  const int bit = static_cast<int>(Peek(r, 1));
  Skip(r, 1);
  return bit;
}

// Skips bits until the next 12 are an EOL (not consumed); false when the source ends first.
// What is skipped is never read again.
bool SkipToEOL(FaxReader* r) {
  for (;;) {
    if (!Need(r, 12)) return false;
    if (Peek(r, 12) == kEOL.bits) return true;
    Skip(r, 1);
    Mark(r);
  }
}

// Consumes fill zeros and an EOL (at least eleven zeros, then a one); false when the source ends.
bool ConsumeEOL(FaxReader* r) {
  for (;;) {
    const int bit = ReadBit(r);
    if (bit < 0) return false;
    if (bit == 1) return true;
  }
}

// A run: make-up codes, then a terminating code. -1 for an invalid code or the source's end,
// kUncompressedEntry for the extension code in place of a first code.
int32_t ReadRun(DecodeState* st, int color) {
  const RunEntry* table = RunTable(color);
  int32_t run = 0;
  for (;;) {
    int avail;
    const uint32_t bits = PeekPadded(&st->reader, kRunPeekBits, &avail);
    const RunEntry e = table[bits];
    if (e.length == 0 || e.length > avail) return -1;
    Skip(&st->reader, e.length);
    if (e.run == kUncompressedEntry) return run == 0 ? kUncompressedEntry : -1;
    run += e.run;
    if (e.run < 64) return run;
    if (run > st->s.columns) return -1;
  }
}

// The row being decoded: changing elements so far and the colour at the current position.
struct RowBuilder {
  int32_t* changes;
  int32_t count;
  int32_t capacity;
  int color;  // colour of the pixel at the current position
  bool Change(int32_t at) {
    if (count == capacity) return false;
    changes[count++] = at;
    color ^= 1;
    return true;
  }
};

// Uncompressed mode from position *pos: literal pixels until an exit code, which names the
// colour that follows. False for a damaged row.
bool ReadUncompressed(DecodeState* st, RowBuilder* b, int32_t* pos, int* nextColor) {
  const int32_t columns = st->s.columns;
  auto pixels = [&](int32_t whites, bool black) {
    if (whites > 0 && b->color != kWhite && !b->Change(*pos)) return false;
    *pos += whites;
    if (black) {
      if (b->color != kBlack && !b->Change(*pos)) return false;
      ++*pos;
    }
    return *pos <= columns;
  };
  for (;;) {
    int zeros = 0;
    int bit;
    while ((bit = ReadBit(&st->reader)) == 0 && zeros < 11) ++zeros;
    if (bit != 1) return false;
    if (zeros <= 4) {
      if (!pixels(zeros, true)) return false;
    } else if (zeros == 5) {
      if (!pixels(5, false)) return false;
    } else {
      if (!pixels(zeros - 6, false)) return false;
      const int tag = ReadBit(&st->reader);
      if (tag < 0) return false;
      *nextColor = tag;
      // The run that follows has the named colour.
      if (*pos < columns && b->color != tag && !b->Change(*pos)) return false;
      return true;
    }
  }
}

bool DecodeRow1D(DecodeState* st, RowBuilder* b) {
  const int32_t columns = st->s.columns;
  int32_t pos = 0;
  int color = kWhite;
  for (;;) {
    const int32_t run = ReadRun(st, color);
    if (run == kUncompressedEntry) {
      if (!st->s.uncompressed || !ReadUncompressed(st, b, &pos, &color)) return false;
      if (pos == columns) return true;
      continue;
    }
    if (run < 0 || run > columns - pos) return false;
    pos += run;
    if (pos == columns) return true;
    if (!b->Change(pos)) return false;
    color ^= 1;
  }
}

bool DecodeRow2D(DecodeState* st, RowBuilder* b) {
  const int32_t columns = st->s.columns;
  const ModeEntry* modes = ModeTable();
  const int32_t* ref = st->ref;
  int32_t a0 = -1;
  int color = kWhite;
  int32_t j = 0;
  while (a0 < columns) {
    int avail;
    const ModeEntry e = modes[PeekPadded(&st->reader, kModePeekBits, &avail)];
    if (e.mode == kModeInvalid || e.length > avail) return false;
    Skip(&st->reader, e.length);
    const int32_t b1i = FindB1(ref, a0, color, &j);
    const int32_t b1 = ref[b1i], b2 = ref[b1i + 1];
    switch (e.mode) {
      case kModePass:
        if (b2 >= columns) return false;
        a0 = b2;
        break;
      case kModeHorizontal: {
        const int32_t r1 = ReadRun(st, color);
        if (r1 < 0) return false;
        const int32_t r2 = ReadRun(st, color ^ 1);
        if (r2 < 0) return false;
        const int32_t start = a0 < 0 ? 0 : a0;
        if (r1 > columns - start || r2 > columns - start - r1) return false;
        const int32_t a1 = start + r1, a2 = a1 + r2;
        if (a1 < columns && !b->Change(a1)) return false;
        if (a2 < columns && !b->Change(a2)) return false;
        a0 = a2;
        break;
      }
      case kModeVertical: {
        const int32_t a1 = b1 + e.delta;
        if (a1 <= a0 || a1 > columns) return false;
        if (a1 < columns && !b->Change(a1)) return false;
        a0 = a1;
        color ^= 1;
        break;
      }
      case kModeExtension: {
        if (!st->s.uncompressed || !Need(&st->reader, 3) || Peek(&st->reader, 3) != 7) {
          return false;
        }
        Skip(&st->reader, 3);
        int32_t pos = a0 < 0 ? 0 : a0;
        if (!ReadUncompressed(st, b, &pos, &color)) return false;
        a0 = pos;
        break;
      }
      case kModeInvalid:
        return false;
    }
  }
  return true;
}

// Finds, counts and checks the EOLs in front of a row, then decodes it into st->cur.
Row ReadRow(DecodeState* st, int32_t* count, bool* sawEOL) {
  const Settings& s = st->s;
  FaxReader* r = &st->reader;
  if (s.rows > 0 && st->rowsDone >= s.rows && !s.endOfBlock) return Row::kEnd;
  if (s.encodedByteAlign && !s.endOfLine) r->bitPos = (r->bitPos + 7) & ~7u;
  if (st->resync > 0) {
    if (s.k < 0) return Row::kFail;
    if (!SkipToEOL(r)) return Row::kEnd;
  } else if (s.endOfLine && !*sawEOL) {
    if (!SkipToEOL(r)) return Row::kEnd;
    *sawEOL = true;
  }
  int tag = -1;
  int avail;
  if (PeekPadded(r, 11, &avail) != 0) {
    if (s.endOfLine) return Row::kDamaged;
  } else {
    int eols = 0;
    bool ranOut = false;
    for (;;) {
      if (!ConsumeEOL(r)) {
        ranOut = true;
        break;
      }
      ++eols;
      if (s.k > 0) {
        tag = ReadBit(r);
        if (tag < 0) {
          ranOut = true;
          break;
        }
      }
      if (eols == (s.k < 0 ? 2 : 6)) return Row::kEnd;
      if (tag == 0 || PeekPadded(r, 11, &avail) != 0) break;
    }
    if (ranOut) {
      return !s.endOfBlock || s.damagedRowsBeforeError > 0 ? Row::kEnd : Row::kDamaged;
    }
    if (eols >= 3 && s.damagedRowsBeforeError > 0) return Row::kEnd;
    if (eols >= 2) return Row::kDamaged;
  }
  if (s.k > 0 && tag < 0) tag = ReadBit(r);
  if (st->resync > 0 && s.k > 0 && tag != 1) return Row::kDamaged;
  RowBuilder b{st->cur, 0, st->capacity, kWhite};
  const bool ok = s.k == 0 || (s.k > 0 && tag == 1) ? DecodeRow1D(st, &b) : DecodeRow2D(st, &b);
  if (!ok) return Row::kDamaged;
  *count = b.count;
  return Row::kDone;
}

// A row, or kWaiting with the reader back at the row's start when the source's bytes have not
// all arrived: decisions made on bits that were not there yet are not kept, even a finished row.
Row NextRow(DecodeState* st, int32_t* count) {
  FaxReader* r = &st->reader;
  Mark(r);
  r->waiting = r->overflow = false;
  bool sawEOL = st->sawEOL != 0;
  Row result = ReadRow(st, count, &sawEOL);
  if (r->waiting) {
    r->bitPos = r->markBit;
    return Row::kWaiting;
  }
  if (result != Row::kDone && result != Row::kFail && r->overflow) result = Row::kDamaged;
  st->sawEOL = sawEOL ? 1 : 0;
  return result;
}

void SetSentinels(int32_t* changes, int32_t count, int32_t columns) {
  for (int i = 0; i < kSentinels; ++i) changes[count + i] = columns;
}

int32_t CountChanges(const int32_t* changes, int32_t columns) {
  int32_t n = 0;
  while (changes[n] < columns) ++n;
  return n;
}

enum class Produced { kRow, kNone, kWaiting };

// Decodes the next row (or its replacement) into out; kNone at the end of the data or on
// failure (st->failed).
Produced ProduceRow(ASStm f, uint8_t* out) {
  DecodeState* st = ASFilterState<DecodeState>(f);
  const Settings& s = st->s;
  bool haveRow = false;
  while (!haveRow && !ASFilterEndOfData(f) && !st->failed) {
    int32_t n = 0;
    switch (NextRow(st, &n)) {
      case Row::kWaiting:
        return Produced::kWaiting;
      case Row::kDone:
        st->resync = 0;
        SetSentinels(st->cur, n, s.columns);
        ChangesToRow(st->cur, n, s.columns, s.blackIs1, out);
        std::swap(st->cur, st->ref);
        ++st->rowsDone;
        haveRow = true;
        break;
      case Row::kEnd:
        ASFilterSetEndOfData(f);
        break;
      case Row::kFail:
        st->failed = 1;
        break;
      case Row::kDamaged:
        ++st->damaged;
        ++st->resync;
        if (st->damaged <= s.damagedRowsBeforeError && s.k >= 0 && s.endOfLine) {
          // The previous row stands in for the first damaged row of a run, white ones after.
          if (st->resync > 1) SetSentinels(st->ref, 0, s.columns);
          ChangesToRow(st->ref, CountChanges(st->ref, s.columns), s.columns, s.blackIs1, out);
          ++st->rowsDone;
          haveRow = true;
        } else {
          st->failed = 1;
        }
        break;
    }
  }
  if (ASFilterEndOfData(f) || st->failed) {
    if ((st->reader.source->flags & kASStmError) != 0) st->failed = 1;
    // The bytes read beyond the data go back to the source.
    Mark(&st->reader);
    Release(&st->reader);
  }
  return haveRow ? Produced::kRow : Produced::kNone;
}

int DecodeFill(ASStm f) {
  DecodeState* st = ASFilterState<DecodeState>(f);
  uint8_t* buf = st->row + 1;
  if ((f->flags & kASStmError) != 0 || st->failed) return ASFilterFillAtEnd(f, buf, true);
  if ((f->flags & kASStmEOF) != 0 || ASFilterEndOfData(f)) return ASFilterFillAtEnd(f, buf, false);
  const Produced p = ProduceRow(f, buf);
  if (p == Produced::kWaiting) return ASFilterFillWaiting(f, buf);
  if (p == Produced::kNone) return ASFilterFillAtEnd(f, buf, st->failed != 0);
  f->base = buf;
  f->cnt = static_cast<int32_t>(st->rowBytes);
  return ASFilterFillEnd(f);
}

// Large reads take whole rows straight into the caller's memory.
uint32_t DecodeRowDirect(ASStm f, uint8_t* dst, uint32_t room) {
  DecodeState* st = ASFilterState<DecodeState>(f);
  const bool open =
      (f->flags & (kASStmEOF | kASStmError)) == 0 && !ASFilterEndOfData(f) && !st->failed;
  if (!open || room + 1 < st->rowBytes + kRowSlack) return 0;
  return ProduceRow(f, dst) == Produced::kRow ? st->rowBytes : 0;
}

uint32_t DecodeRead(void* buffer, uint32_t itemSize, uint32_t count, ASStm f) {
  return ASFilterDirectRead(buffer, itemSize, count, f, DecodeRowDirect);
}

int DecodeClose(ASStm f) {
  FaxReader* r = &ASFilterState<DecodeState>(f)->reader;
  Mark(r);
  Release(r);
  return ASFilterClose(f);
}

int DecodeReset(ASStm f) {
  DecodeState* st = ASFilterState<DecodeState>(f);
  SetSentinels(st->cur, 0, st->s.columns);
  SetSentinels(st->ref, 0, st->s.columns);
  st->reader.count = st->reader.bitPos = st->reader.markBit = 0;
  st->rowsDone = st->damaged = st->resync = 0;
  st->sawEOL = st->failed = 0;
  f->aux2 &= ~static_cast<intptr_t>(0xFFFF);  // end of data
  f->base = f->ptr = st->row + 1;
  f->cnt = 0;
  return 0;
}

const ASStmProcs kDecodeProcs = {DecodeFill,           ASProcReturnMinusOne,   DecodeRead,
                                 ASProcReturnZero,     ASFilterUnget,          ASFilterFlush,
                                 DecodeClose,          ASStmDefaultAvailable,  DecodeReset,
                                 ASProcReturnMinusOne, ASProcReturnMinusOne,   ASProcReturnMinusOne,
                                 ASProcReturnZero,     "!CCITTFaxDecodeFilter"};

}  // namespace

ASStm CCITTFaxDecodeFilterOpen(ASStm source, const ASCCITTParams* params,
                               ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc) {
  Settings s;
  if (!ReadSettings(params, true, &s)) return nullptr;
  ASStm f = ASFilterOpenDecoder(&kDecodeProcs, sizeof(DecodeState), source, params, smallAlloc,
                                largeAlloc);
  if (f == nullptr) return nullptr;
  DecodeState* st = ASFilterState<DecodeState>(f);
  st->s = s;
  st->rowBytes = RowBytes(s);
  st->capacity = static_cast<int32_t>(ChangeCapacity(s)) - kSentinels;
  const uint32_t changeBytes = ChangeCapacity(s) * sizeof(int32_t);
  st->cur = static_cast<int32_t*>(ASFilterAllocBlock(f, changeBytes));
  st->ref = static_cast<int32_t*>(ASFilterAllocBlock(f, changeBytes));
  st->row = static_cast<uint8_t*>(ASFilterAllocBlock(f, 1 + st->rowBytes + kRowSlack));
  // Room for the longest coded row (a few bits a pixel) and generous fill.
  st->reader.capacity = 2 * static_cast<uint32_t>(s.columns) + 8192;
  st->reader.bytes = static_cast<uint8_t*>(ASFilterAllocBlock(f, st->reader.capacity + 4));
  if (st->cur == nullptr || st->ref == nullptr || st->row == nullptr ||
      st->reader.bytes == nullptr) {
    ASFilterDispose(f);
    return nullptr;
  }
  st->reader.source = source;
  DecodeReset(f);
  return f;
}
