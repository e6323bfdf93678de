// A reader with its own position in a stream shared with other readers.
#include "cos/cos_stream_classes.h"

// The own buffer is the single byte ungot_ and starts empty, so the first read goes through to the
// shared stream.
TellingStreamRec::TellingStreamRec(const ASIOStm& source) : shared(source) {
  mode = 1;
  raiseMask = source->raiseMask;
  base = ptr = &ungot_;
  cnt = 0;
}

void TellingStreamRec::MergeStatus() {
  status |= shared->status;
  if ((status & raiseMask) != 0) ASRaise(kASErrStmIO, 0);
}

// Takes one byte at this reader's position. End or error gives -1 and leaves ownPosition alone.
int TellingStreamRec::Fill(bool endSetsStatus) {
  int c;
  {
    ASIOStmPositionGuard guard(shared, sourcePosition);
    // Cleared so that a status left by another reader is not merged into this one.
    shared->status = 0;
    if (shared->cnt > 0) {
      --shared->cnt;
      c = *shared->ptr++;
    } else {
      c = shared->Fill(endSetsStatus);
    }
    sourcePosition = shared->Tell();
    MergeStatus();
  }
  cnt = 0;
  ptr = base;
  if (status != 0 || c < 0) return -1;
  ++ownPosition;
  lastByte = static_cast<ASUns8>(c);
  return c;
}

// Delivers a pending ungot byte first. At position 10, after Unget, a read of 4 takes that byte
// and 3 shared ones; ownPosition becomes 13.
ASIOStm TellingStreamRec::Read(void* buffer, int32_t length) {
  lastCount = 0;
  if (length <= 0) return Self();
  auto* out = static_cast<ASUns8*>(buffer);
  ASInt32 fromUnget = 0;
  if (cnt > 0) {
    *out++ = *ptr++;
    cnt = 0;
    fromUnget = 1;
    --length;
  }
  ASInt32 got = 0;
  if (length > 0) {
    ASIOStmPositionGuard guard(shared, sourcePosition);
    shared->status = 0;
    got = shared->Read(out, length)->lastCount;
    sourcePosition = shared->Tell();
    MergeStatus();
    if (got > 0) lastByte = out[got - 1];
  }
  ptr = base;
  // The ungot byte was counted when it was first read.
  ownPosition += got;
  lastReadCount = lastCount = fromUnget + got;
  return Self();
}

// Holds one byte only: a second call in a row changes nothing, and at position 0 there is nothing
// to give back.
ASIOStm TellingStreamRec::Unget() {
  if (ownPosition > 0) {
    ungot_ = lastByte;
    base = ptr = &ungot_;
    cnt = 1;
  }
  return Self();
}

int64_t TellingStreamRec::Tell() { return ownPosition - (cnt > 0 ? cnt : 0); }

ASIOStm TellingStreamRec::Seek(int64_t offset, int whence) {
  ClearEndForSeek();
  cnt = 0;
  ptr = base;
  if (whence == kASIOStmFromStart) {
    // The shared stream is not touched until the next read.
    ownPosition = sourcePosition = offset;
    return Self();
  }
  ASIOStmPositionGuard guard(shared, sourcePosition);
  shared->Seek(offset, whence);
  ownPosition = sourcePosition = shared->Tell();
  return Self();
}

ASIOStm TellingStreamRec::SetPos(int64_t position) {
  ClearEndForSeek();
  cnt = 0;
  ptr = base;
  ownPosition = sourcePosition = position;
  return Self();
}

// This stream is for reading only, so flushing a byte fails.
int TellingStreamRec::FlushByte(int) {
  SetStatus(kASIOStmFailed);
  return -1;
}
