// The fax encoder: the input buffer holds exactly one row, which is coded when it is full.
#include <cstdlib>
#include <utility>

#include "support/streams/as_filter_ccitt_private.h"
#include "support/streams/as_filter_private.h"

using namespace ccitt;

namespace {

// Packed rows are turned into fax codes and written to the target stream. Bytes collect in a
// one-row buffer; when the next byte finds it full, or the stream is finished, CodeRow converts
// the row to changing elements, lists its codes and puts them to the bit writer. The lists exist
// so that, for K > 0, both codings can be measured before either is written. After each coded row
// cur and ref swap, making it the reference for the next. EncodeReset sets the starting state and
// needs the buffers to be allocated already.
struct CodeList {
  Code* codes;
  int32_t count;
  uint32_t bits;
  void Add(Code c) {
    codes[count++] = c;
    bits += c.length;
  }
  // Splits a run into make-up codes and one terminating code, which is written even for a
  // remainder of 0. For 5000: one code for 2560 leaves 2440, entry 10 of the extended table covers
  // 2432, and the terminating code is 8.
  void Run(int32_t run, int color) {
    while (run >= 2560) {
      Add(kExtendedMakeUp[12]);
      run -= 2560;
    }
    if (run >= 1792) {
      Add(kExtendedMakeUp[(run - 1792) / 64]);
    } else if (run >= 64) {
      Add(kMakeUp[color][run / 64 - 1]);
    }
    Add(kTerminating[color][run % 64]);
  }
};

struct EncodeState {
  ASFilterRec common;
  Settings s;
  ASBitWriter writer;
  uint32_t rowBytes;
  int32_t* cur;
  int32_t* ref;
  CodeList oneD;
  CodeList twoD;
  uint8_t* row;
  int32_t rowsDone;
  int32_t twoDimLeft;  // K > 0: two-dimensional rows still allowed before a one-dimensional one
};

// Add does not check for room, so this must cover the longest list. Alternating pixels give at
// most columns + 1 runs of one code each in Code1D; the rest leaves space for mode and make-up
// codes.
uint32_t ListCapacity(const Settings& s) { return 4 * static_cast<uint32_t>(s.columns) + 40; }

// The first run is white, with length 0 if the row starts black. The sentinel equal to columns
// supplies the last run and ends the loop.
void Code1D(const int32_t* cur, int32_t columns, CodeList* list) {
  int32_t pos = 0;
  int color = kWhite;
  for (int32_t i = 0; pos < columns; ++i) {
    list->Run(cur[i] - pos, color);
    pos = cur[i];
    color ^= 1;
  }
}

// With 8 columns, changes 2 and 6 and a white reference row, b1 is 8, too far from 2, so a
// horizontal code carries white 2 and black 4. At a0 = 6 both a1 and b1 are 8, and a vertical code
// of offset 0 ends the row.
void Code2D(const int32_t* cur, const int32_t* ref, int32_t columns, CodeList* list) {
  int32_t a0 = -1, i = 0, j = 0;
  int color = kWhite;
  while (a0 < columns) {
    const int32_t b1i = FindB1(ref, a0, color, &j);
    const int32_t b1 = ref[b1i], b2 = ref[b1i + 1];
    const int32_t a1 = cur[i];
    if (b2 < a1) {
      list->Add(kPass);
      // Neither the colour nor i moves, because a1 still lies ahead.
      a0 = b2;
    } else if (std::abs(a1 - b1) <= 3) {
      list->Add(kVertical[a1 - b1 + 3]);
      a0 = a1;
      color ^= 1;
      ++i;
    } else {
      // At the last change this reads a sentinel, so the second run reaches the row's end. Two
      // changes are used up, which leaves the colour as it was.
      const int32_t a2 = cur[i + 1];
      list->Add(kHorizontal);
      list->Run(a1 - (a0 < 0 ? 0 : a0), color);
      list->Run(a2 - a1, color ^ 1);
      a0 = a2;
      i += 2;
    }
  }
}

void PutCode(EncodeState* st, Code c) { ASBitWriterPut(c.bits, c.length, &st->writer); }

// Zeros so that the next `ahead` bits end on a byte boundary.
void FillTo(EncodeState* st, uint32_t ahead) {
  // At bit 13 with 12 bits ahead, 25 % 8 is 1, so 7 zeros are added and the code ends at bit 32.
  // The outer % 8 turns a pad of 8 into 0.
  const uint32_t pad = (8 - (ASBitWriterBitPos(&st->writer) + ahead) % 8) % 8;
  if (pad > 0) ASBitWriterPut(0, static_cast<int>(pad), &st->writer);
}

// EncodedByteAlign: an EOL ends on a byte boundary, or a row without EOL starts on one.
void AlignRow(EncodeState* st) {
  if (st->s.encodedByteAlign) FillTo(st, st->s.endOfLine ? kEOL.length : 0);
}

void CodeRow(ASStm f) {
  EncodeState* st = ASFilterState<EncodeState>(f);
  const Settings& s = st->s;
  // The buffer is marked empty before the early return, so dropped rows make room too. Its bytes
  // are still intact for RowToChanges below.
  f->base = f->ptr = st->row;
  f->cnt = static_cast<int32_t>(st->rowBytes);
  if (s.rows > 0 && st->rowsDone >= s.rows) return;  // rows past Rows are dropped
  RowToChanges(st->row, s.columns, s.blackIs1, st->cur);
  st->oneD.count = st->twoD.count = 0;
  st->oneD.bits = st->twoD.bits = 0;
  bool twoDim = s.k < 0;
  if (s.k >= 0) Code1D(st->cur, s.columns, &st->oneD);
  if (s.k > 0 && st->rowsDone > 0 && st->twoDimLeft > 0) {
    Code2D(st->cur, st->ref, s.columns, &st->twoD);
    // On a tie the one-dimensional coding wins.
    twoDim = st->twoD.bits < st->oneD.bits;
  } else if (s.k < 0) {
    Code2D(st->cur, st->ref, s.columns, &st->twoD);
  }
  // With K = 4, a one-dimensional row allows three two-dimensional ones after it. One chosen for
  // its size restarts the count as well.
  if (s.k > 0) st->twoDimLeft = twoDim ? st->twoDimLeft - 1 : s.k - 1;
  AlignRow(st);
  if (s.endOfLine) PutCode(st, kEOL);
  if (s.k > 0) ASBitWriterPut(twoDim ? 0 : 1, 1, &st->writer);
  const CodeList& list = twoDim ? st->twoD : st->oneD;
  for (int32_t i = 0; i < list.count; ++i) PutCode(st, list.codes[i]);
  std::swap(st->cur, st->ref);
  ++st->rowsDone;
}

int EncodeFlushBuf(int byte, ASStm f) {
  EncodeState* st = ASFilterState<EncodeState>(f);
  if (ASFilterEncoderBlocked(f)) return ASFilterEncoderFail(f, st->row);
  // A flush reaches here with the row still being filled: it is coded once it is whole.
  if (f->cnt <= 0) CodeRow(f);
  // Tested again because CodeRow may just have failed to write.
  if (ASFilterEncoderBlocked(f) || st->writer.failed != 0) return ASFilterEncoderFail(f, st->row);
  *f->ptr++ = static_cast<uint8_t>(byte);
  --f->cnt;
  return byte & 0xFF;
}

int EncodeFinish(ASStm f) {
  EncodeState* st = ASFilterState<EncodeState>(f);
  const Settings& s = st->s;
  if ((f->flags & kASStmEOF) != 0) return -1;
  if (!ASFilterEncoderBlocked(f)) {
    // A full last row is still uncoded here, as coding waits for the following byte. CodeRow moves
    // ptr back to the start, so any other position afterwards means an incomplete row.
    if (f->cnt == 0) CodeRow(f);
    if (f->ptr != st->row) {
      ASFilterEncoderFail(f, st->row);  // half a row is left
    } else {
      if (s.endOfBlock) {
        if (s.encodedByteAlign) FillTo(st, s.endOfLine ? kEOL.length : 0);
        for (int i = 0; i < (s.k < 0 ? 2 : 6); ++i) {
          PutCode(st, kEOL);
          if (s.k > 0) ASBitWriterPut(1, 1, &st->writer);
        }
      }
      FillTo(st, 0);
    }
    if (st->writer.failed != 0) ASFilterEncoderFail(f, st->row);
  }
  ASStmMarkEOF(f);
  return ASFilterEncoderResult(f);
}

int EncodeReset(ASStm f) {
  EncodeState* st = ASFilterState<EncodeState>(f);
  f->base = f->ptr = st->row;
  f->cnt = static_cast<int32_t>(st->rowBytes);
  // Sentinels alone describe an all-white row, the reference for the first row when K < 0.
  for (int i = 0; i < kSentinels; ++i) st->ref[i] = st->s.columns;
  st->rowsDone = 0;
  st->twoDimLeft = 0;
  ASBitWriterInit(&st->writer, st->common.underlying, false);
  return 0;
}

constexpr ASStmProcs kEncodeProcs = ASFilterEncoderProcs(EncodeFlushBuf, ASFilterFlush, EncodeReset,
                                                         EncodeFinish, "!CCITTFaxEncodeFilter");

}  // namespace

ASStm CCITTFaxEncodeFilterOpen(ASStm target, const ASCCITTParams* params,
                               ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc) {
  Settings s;
  if (!ReadSettings(params, false, &s) || target == nullptr) return nullptr;
  // Opened without the framework's reset, which needs the buffers allocated below.
  ASStm f = ASFilterOpenDecoder(&kEncodeProcs, sizeof(EncodeState), target, params, smallAlloc,
                                largeAlloc);
  if (f == nullptr) return nullptr;
  f->flags = kASStmWritable;
  EncodeState* st = ASFilterState<EncodeState>(f);
  st->s = s;
  st->rowBytes = RowBytes(s);
  const uint32_t changeBytes = ChangeCapacity(s) * sizeof(int32_t);
  const uint32_t listBytes = ListCapacity(s) * sizeof(Code);
  st->cur = static_cast<int32_t*>(ASFilterAllocBlock(f, changeBytes));
  st->ref = static_cast<int32_t*>(ASFilterAllocBlock(f, changeBytes));
  st->oneD.codes = static_cast<Code*>(ASFilterAllocBlock(f, listBytes));
  st->twoD.codes = static_cast<Code*>(ASFilterAllocBlock(f, listBytes));
  st->row = static_cast<uint8_t*>(ASFilterAllocBlock(f, st->rowBytes));
  if (st->cur == nullptr || st->ref == nullptr || st->oneD.codes == nullptr ||
      st->twoD.codes == nullptr || st->row == nullptr) {
    ASFilterDispose(f);
    return nullptr;
  }
  // Has to come after the settings, rowBytes and buffers are in place, since it reads or writes
  // all three.
  EncodeReset(f);
  return f;
}
