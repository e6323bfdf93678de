// A test source whose bytes arrive in pieces: before each piece its fill answers -1 with neither
// end nor failure flagged ("not yet"), as a file that is still being delivered does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/streams/as_stm_record.h"

namespace stream_testing {

struct GapState {
  const std::string* data;
  size_t at;
  uint32_t fills;
  uint32_t piece;  // 1..8 bytes a piece
  uint8_t buf[8];
};

// A read-only table of the default entries around a test's own fill.
constexpr ASStmProcs TestReadProcs(int (*fill)(ASStm), const char* name) {
  return ASStmProcs{fill,
                    ASProcReturnMinusOne,
                    ASStmDefaultRead,
                    ASProcReturnZero,
                    ASStmDefaultUnget,
                    ASStmDefaultFlush,
                    ASStmDefaultClose,
                    ASStmDefaultAvailable,
                    ASProcReturnMinusOne,
                    ASProcReturnMinusOne,
                    ASProcReturnMinusOne,
                    ASProcReturnMinusOne,
                    ASProcReturnZero,
                    name};
}

inline int GapFill(ASStm s) {
  auto* st = static_cast<GapState*>(ASStmExtra(s));
  if ((s->flags & (kASStmEOF | kASStmError)) != 0) return -1;
  if (++st->fills % 2 == 1) {
    s->cnt = 0;
    return -1;
  }
  if (st->at >= st->data->size()) return ASStmMarkEOF(s);
  const size_t n = std::min<size_t>(st->piece, st->data->size() - st->at);
  std::memcpy(st->buf, st->data->data() + st->at, n);
  st->at += n;
  s->base = st->buf;
  s->ptr = st->buf + 1;
  s->cnt = static_cast<int32_t>(n) - 1;
  return st->buf[0];
}

inline const ASStmProcs kGapProcs = TestReadProcs(GapFill, "GapSource");

// Over data, which must outlive the stream; closed with ASStmClose.
inline ASStm OpenGapSource(const std::string* data, uint32_t piece) {
  ASStm s = ASStmNewWithProcs(&kGapProcs, ASStmGetDefaultAllocator(), sizeof(GapState));
  *static_cast<GapState*>(ASStmExtra(s)) = GapState{data, 0, 0, piece < 1 ? 1 : piece % 9, {}};
  s->flags = kASStmReadable;
  return s;
}

}  // namespace stream_testing
