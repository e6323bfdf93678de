// Windows of a file read as streams of their own, and file output counted from a base offset.
#include <algorithm>
#include <cstring>

#include "cos/cos_stream_classes.h"

namespace {

// The array has ten bytes with its terminating zero; comparisons use kKeywordLength, so the zero
// is never looked for in the file.
constexpr char kEndStream[] = "endstream";
constexpr ASInt32 kKeywordLength = 9;

// These two codes tell that the bytes have not arrived or that reading was stopped, not that the
// file is bad, so they must not mark the stream as failed.
bool IsProgressive(ASErrorCode code) {
  return code == kASErrFileBytesNotReady || code == kASErrFileStopped;
}

}  // namespace

// ---- Input window ---------------------------------------------------------------------------

CosFileIStmRec::CosFileIStmRec(ASFile f, int32_t bufferSize, ASInt64 windowStart, ASInt64 length,
                               bool repairFlag)
    : ASIStmRec(bufferSize),
      file(f),
      start(windowStart),
      end(windowStart + std::max<ASInt64>(length, 0)),
      repair(repairFlag ? 1 : 0) {
  // The position is an absolute file offset, not one relative to the window; Tell and Seek do the
  // conversion.
  position = start;
  // The buffered range starts empty.
  windowStart = windowEnd = start;
}

int64_t CosFileIStmRec::Tell() { return ASIStmRec::Tell() - start; }

// Moves without reading. The target is not limited here; Fill pulls a position beyond the window
// back to its end. The buffered range is kept, so a short seek backwards may need no new read.
ASIOStm CosFileIStmRec::Seek(int64_t offset, int whence) {
  ClearEndForSeek();
  ASInt64 target = offset;
  if (whence == kASIOStmFromStart) target += start;
  if (whence == kASIOStmFromEnd) target += end;
  // The position lies after the buffered bytes, so the unread ones are taken off: at position 5000
  // with 100 unread, a move of +10 leads to 4910. A negative count means nothing is unread.
  if (whence == kASIOStmFromCurrent) target += position - std::max(cnt, 0);
  cnt = 0;
  ptr = base;
  position = target;
  return Self();
}

// Returns the bytes read, 0 at the end of the file, or -1 for a failure that the raise mask does
// not turn into an error. The file position is set for each read, so other users of the same file
// cannot disturb it.
ASInt32 CosFileIStmRec::ReadAt(ASInt64 at, void* into, ASInt32 n) {
  try {
    ASExceptionScope scope;
    ASFileSetPos64(file, at);
    return std::max<ASInt32>(ASFileRead(file, into, n), 0);
  } catch (const _ASExceptionInfo& e) {
    // Passed on before the status is touched, so the same read can be tried again later.
    if (IsProgressive(e.code)) throw;
    status |= kASIOStmFailed;
    if ((status & raiseMask) != 0) ASRaise(e.code, e.extra);
    return -1;
  }
}

// Called at the end of the window to see whether the stream's keyword really follows. Returns true
// only when it moved the end further out; the caller must then try to fill again.
bool CosFileIStmRec::RepairEnd() {
  char probe[11];
  const ASInt32 got = ReadAt(position, probe, sizeof probe);
  if (got <= 0) return false;
  // Up to two line-end bytes and the nine of the keyword make the eleven bytes probed.
  ASInt32 i = 0;
  while (i < got && (probe[i] == '\r' || probe[i] == '\n')) ++i;
  if (got - i >= kKeywordLength && std::memcmp(probe + i, kEndStream, kKeywordLength) == 0)
    return false;
  // Length was too short: the data runs on to the next keyword.
  ASInt64 at = std::max(position - 8, start);
  char chunk[4096];
  // Kept across chunks, so a keyword cut by a 4096-byte boundary is still found. The search starts
  // eight bytes back for the same reason: a keyword may straddle the old end.
  ASInt32 matched = 0;
  for (;;) {
    const ASInt32 n = ReadAt(at, chunk, sizeof chunk);
    if (n <= 0) return false;
    for (ASInt32 k = 0; k < n; ++k) {
      if (chunk[k] == kEndStream[matched]) {
        if (++matched == kKeywordLength) {
          // The offset of the keyword's first letter: with the chunk at 1000 and the last letter
          // at index 58, it is 1000 + 58 + 1 - 9 = 1050. A line end before the keyword becomes
          // part of the data.
          const ASInt64 found = at + k + 1 - kKeywordLength;
          if (found <= position) return false;
          end = found;
          return true;
        }
      } else {
        // The keyword has no repeated prefix, so a mismatch restarts at this byte.
        matched = chunk[k] == kEndStream[0] ? 1 : 0;
      }
    }
    at += n;
  }
}

// Returns the next byte or -1, and leaves the position after all buffered bytes. The loop runs at
// most twice, since a second pass no longer tries the repair.
int CosFileIStmRec::Fill(bool endSetsStatus) {
  if ((status & kASIOStmAtEnd) != 0 || mode == 2) return -1;
  for (bool repaired = false;; repaired = true) {
    // After a seek within the buffer the old bytes serve again: with a range of 1000 to 5096 and
    // position 3000, 2096 bytes remain, starting 2000 into the buffer.
    if (position >= windowStart && position < windowEnd) {
      cnt = static_cast<int32_t>(windowEnd - position);
      ptr = base + (position - windowStart);
    } else {
      if (position > end) position = end;
      cnt = 0;
      ptr = base;
      if (position < end) {
        const ASInt64 want = std::min<ASInt64>(bufferSize, end - position);
        const ASInt32 n = ReadAt(position, base, ASInt32FromInt64Checked(want));
        if (n < 0) return -1;
        cnt = n;
        windowStart = position;
        windowEnd = position + n;
      } else {
        windowStart = windowEnd = position;
      }
    }
    position += cnt;
    if (cnt > 0) {
      --cnt;
      return *ptr++;
    }
    // Block reads fill strictly when they have nothing yet, so the repair runs for every fill:
    // otherwise where a buffer happened to end would decide whether it runs.
    if (repair && !repaired && RepairEnd()) continue;
    if (endSetsStatus) SetStatus(kASIOStmAtEnd);
    return -1;
  }
}

ASIOStm CosFileIStmNew(ASFile file, int32_t bufferSize, ASInt64 start, ASInt64 length,
                       ASUns16 repair) {
  return ASIOStm(new CosFileIStmRec(file, bufferSize, start, length, repair != 0));
}

// ---- Output from a base offset -------------------------------------------------------------

CosFileOStmRec::CosFileOStmRec(ASFile f, ASInt64 base)
    : ASFileOStmRec(f, 4096, false), baseOffset(base) {}

int64_t CosFileOStmRec::Tell() { return ASOStmRec::Tell() - baseOffset; }

// The current place is taken before the flush, and the flush comes before the file's size is asked
// for, so buffered output counts. From the start, 20 with a base of 1000 means file offset 1020;
// from the end, the offset counts from the file's real end and the base plays no part.
ASIOStm CosFileOStmRec::Seek(int64_t offset, int whence) {
  ClearEndForSeek();
  const ASInt64 current = ASOStmRec::Tell();
  Flush();
  ASInt64 target = offset;
  if (whence == kASIOStmFromStart) target += baseOffset;
  if (whence == kASIOStmFromCurrent) target += current;
  if (whence == kASIOStmFromEnd) {
    try {
      ASExceptionScope scope;
      target += ASFileGetEOF(file);
    } catch (const _ASExceptionInfo& e) {
      status |= kASIOStmFailed;
      if ((status & raiseMask) != 0) ASRaise(e.code, e.extra);
      return Self();
    }
  }
  position = target;
  return Self();
}

// With a base of 0 the offsets need no conversion, so the plain file stream does.
ASIOStm CosFileOStmNew(ASFile file, ASInt64 base) {
  if (base == 0) return ASFileOStmNew(file, 4096);
  return ASIOStm(new CosFileOStmRec(file, base));
}
