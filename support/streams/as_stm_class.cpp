/*
 * Buffers input and output over files, a memory block or client procedures behind one interface.
 * Reads and writes are served from the window that cnt, ptr and base describe; when it runs out,
 * Fill loads more input or FlushByte empties the output. Input counts unread bytes in cnt, output
 * counts free room. Problems are recorded in status, and SetStatus raises according to raiseMask,
 * so state has to be consistent before a call that may raise. Seeks drop the end status first,
 * then move position and reset the window where the kind of stream needs it.
 */
#include "support/streams/as_stm_class.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr int32_t kMinBuffer = 1024;

// A size of 0 picks 4096; the buffered constructors then lift small sizes to kMinBuffer, so 512
// ends up as 1024.
int32_t BufferSizeFrom(uint16_t size) { return size == 0 ? 4096 : size; }

}  // namespace

// ---- ASIOStmRec ----------------------------------------------------------------------------

ASIOStmRec::ASIOStmRec() : _t_ASStmRec{} { procs = &kASStmClosedProcs; }

// The test covers the whole status word, not just the new bits. With the default mask 0x5 and a
// failed bit already set, adding the end bit 0x2 gives 0x3, and 0x3 & 0x5 is nonzero, so it raises
// again.
void ASIOStmRec::SetStatus(uint32_t bits, ASErrorCode code) {
  status |= bits;
  if ((status & raiseMask) != 0) ASRaise(code, 0);
}

// Failed and bad-seek bits stay set, so under the default mask a seek on a failed stream raises
// here, before the position has changed.
void ASIOStmRec::ClearEndForSeek() {
  status &= ~kASIOStmAtEnd;
  if ((status & raiseMask) != 0) ASRaise(kASErrStmIO, 0);
}

ASIOStm ASIOStmRec::Unget() {
  Fail();
  return Self();
}
ASIOStm ASIOStmRec::Read(void*, int32_t) {
  // Cleared first, because Fail may raise and skip whatever follows it.
  lastCount = 0;
  Fail();
  return Self();
}
ASIOStm ASIOStmRec::Write(const void*, int32_t) {
  Fail();
  return Self();
}
ASIOStm ASIOStmRec::Flush() {
  Fail();
  return Self();
}
int64_t ASIOStmRec::Tell() {
  Fail();
  return -1;
}
ASIOStm ASIOStmRec::Seek(int64_t, int) {
  Fail();
  return Self();
}
ASIOStm ASIOStmRec::SetPos(int64_t) {
  Fail();
  return Self();
}
ASFile ASIOStmRec::GetASFile() { return nullptr; }
uint32_t ASIOStmRec::GetCaps() { return 0; }

// ---- Buffered input ------------------------------------------------------------------------

ASIStmRec::ASIStmRec(int32_t size) : bufferSize(size < kMinBuffer ? kMinBuffer : size) {
  buffer = static_cast<uint8_t*>(ASMallocOrRaise(static_cast<ASSize>(bufferSize)));
  // cnt is not set here: the value-initialized header leaves the window empty, so the first read
  // goes to Fill.
  base = ptr = buffer;
  mode = 1;
}

ASIStmRec::~ASIStmRec() { ASFree(buffer); }

// position lies past the buffered bytes, so the unread ones are taken off: after a fill of 1024
// bytes from 0 and a read of 10, position is 1024, cnt is 1014 and the result is 10.
int64_t ASIStmRec::Tell() { return cnt < 0 ? position : position - cnt; }

// Drains the window, then lets Fill reload it, until length bytes are copied or Fill has no more.
// lastCount is set at the end, so if Fill raises it stays 0 even when some bytes were already
// copied.
ASIOStm ASIStmRec::Read(void* out, int32_t length) {
  lastCount = 0;
  if (mode == 2) {
    Fail();
    return Self();
  }
  uint8_t* dst = static_cast<uint8_t*>(out);
  int32_t got = 0;
  while (got < length) {
    const int32_t want = length - got;
    if (cnt >= want) {
      std::memcpy(dst + got, ptr, static_cast<size_t>(want));
      ptr += want;
      cnt -= want;
      got = length;
      break;
    }
    if (cnt > 0) {
      std::memcpy(dst + got, ptr, static_cast<size_t>(cnt));
      ptr += cnt;
      got += cnt;
      cnt = 0;
      continue;
    }
    // Only a read that delivers nothing reports the end, so a short read at the end is clean.
    const int b = Fill(got == 0);
    // For -1, Fill has already set whatever status applies; another negative value becomes a
    // failure here.
    if (b < 0) {
      if (b != -1) Fail();
      break;
    }
    // Fill hands over the first byte of the new window itself; the rest is copied by the next pass
    // of the loop.
    dst[got++] = static_cast<uint8_t>(b);
  }
  lastCount = got;
  return Self();
}

// Steps back one byte inside the window. With the end status set, or with an empty window at its
// start, there is no byte to put back and the call does nothing; at the start of a window that
// still holds unread bytes it fails.
ASIOStm ASIStmRec::Unget() {
  if (mode == 2) {
    Fail();
  } else if (ptr > base) {
    if ((status & kASIOStmAtEnd) == 0) {
      --ptr;
      ++cnt;
    }
  } else if (!(ptr == base && cnt == 0)) {
    Fail();
  }
  return Self();
}

int ASIStmRec::FlushByte(int) {
  Fail();
  return -1;
}

// ---- Buffered output -----------------------------------------------------------------------

ASOStmRec::ASOStmRec(int32_t size) : bufferSize(size < kMinBuffer ? kMinBuffer : size) {
  buffer = static_cast<uint8_t*>(ASMallocOrRaise(static_cast<ASSize>(bufferSize)));
  base = ptr = buffer;
  // The buffer starts with all its room free.
  cnt = bufferSize;
  mode = 2;
}

ASOStmRec::~ASOStmRec() { ASFree(buffer); }

// Adds the bytes still in the buffer: with a 1024-byte buffer and cnt at 1000, 24 bytes are
// waiting beyond position.
int64_t ASOStmRec::Tell() { return position + (bufferSize - cnt); }

// Fills the free room and, when none is left, passes one byte to FlushByte, which empties the
// buffer and stores that byte. Writing 1500 bytes to an empty 1024-byte buffer copies 1024, passes
// 1 and copies the last 475.
ASIOStm ASOStmRec::Write(const void* in, int32_t length) {
  if (mode == 1) {
    Fail();
    return Self();
  }
  const uint8_t* src = static_cast<const uint8_t*>(in);
  int32_t done = 0;
  while (done < length) {
    if (cnt > 0) {
      const int32_t n = length - done < cnt ? length - done : cnt;
      std::memcpy(ptr, src + done, static_cast<size_t>(n));
      ptr += n;
      cnt -= n;
      done += n;
    } else {
      if (FlushByte(src[done]) < 0) break;
      ++done;
    }
  }
  // FlushByte in a file stream may record only the end bit, so a short write is turned into a
  // failure here.
  if (done < length) Fail();
  return Self();
}

int ASOStmRec::Fill(bool) {
  Fail();
  return -1;
}

// ---- File input ----------------------------------------------------------------------------

ASFileIStmRec::ASFileIStmRec(ASFile f, int32_t size, bool owns)
    : ASIStmRec(size), file(f), ownsFile(owns) {}

ASFileIStmRec::~ASFileIStmRec() {
  if (ownsFile && file != nullptr) {
    // An exception leaving a destructor would end the program, so a failing close is dropped.
    try {
      ASExceptionScope scope;
      ASFileClose(file);
    } catch (...) {
    }
  }
}

// Loads the window at position and returns its first byte. Once the end status is set it keeps
// returning -1 until a seek clears it.
int ASFileIStmRec::Fill(bool endSetsStatus) {
  if ((status & kASIOStmAtEnd) != 0 || mode == 2) return -1;
  if (position >= windowStart && position < windowEnd) {
    // A seek back into the bytes already buffered: no file read.
    cnt = static_cast<int32_t>(windowEnd - position);
    // With a window of 0 to 1024 and a seek to 100, cnt becomes 924 and ptr base + 100; adding cnt
    // to position below brings it back to 1024.
    ptr = base + (position - windowStart);
  } else {
    try {
      ASExceptionScope scope;
      // Set before each read, so the stream does not depend on where the file was left since the
      // last fill.
      ASFileSetPos64(file, position);
      const ASInt32 n = ASFileRead(file, base, bufferSize);
      cnt = n > 0 ? n : 0;
      status &= ~kASIOStmNotReady;
      windowStart = position;
      windowEnd = position + cnt;
      ptr = base;
    } catch (const _ASExceptionInfo& e) {
      cnt = 0;
      ptr = base;
      if (e.code == kASErrFileBytesNotReady) {
        // Bytes that are not ready yet are no failure: position is unchanged, so a later call
        // tries the same place, and a read that succeeds clears the bit.
        status |= kASIOStmNotReady;
        if (raiseMask != 0) ASRaise(e.code, 0);
      } else {
        status |= kASIOStmFailed;
        if ((status & raiseMask) != 0) ASRaise(e.code, e.extra);
      }
      return -1;
    }
  }
  position += cnt;
  if (cnt > 0) {
    --cnt;
    return *ptr++;
  }
  // Without endSetsStatus the end stays unrecorded, and the next read comes back here to report
  // it.
  if (endSetsStatus) SetStatus(kASIOStmAtEnd);
  return -1;
}

// Moves only the stream's own position; the file is read at the next Fill. The target is not
// checked against the file's length.
ASIOStm ASFileIStmRec::Seek(int64_t offset, int whence) {
  ClearEndForSeek();
  int64_t target = offset;
  // Tell depends on cnt, so it has to run before the window is emptied below.
  if (whence == kASIOStmFromCurrent) target += Tell();
  if (whence == kASIOStmFromEnd) target += ASFileGetEOF(file);
  // An empty buffer at its start: an unget right after the seek has nothing to step back over
  // (the window itself stays, for a later fill to reuse).
  cnt = 0;
  ptr = base;
  position = target;
  return Self();
}

// ---- File output ---------------------------------------------------------------------------

ASFileOStmRec::ASFileOStmRec(ASFile f, int32_t size, bool owns)
    : ASOStmRec(size), file(f), ownsFile(owns) {
  // Output starts at the end of the file, so existing content is kept and new bytes are appended
  // until a seek.
  position = ASFileGetEOF(file);
}

ASFileOStmRec::~ASFileOStmRec() {
  try {
    ASExceptionScope scope;
    raiseMask = 0;
    // Flush cannot be used here: the reference it returns would take the count from 0 to 1 and,
    // when dropped, delete the object a second time.
    FlushOut();
  } catch (...) {
  }
  if (ownsFile && file != nullptr) {
    try {
      ASExceptionScope scope;
      ASFileClose(file);
    } catch (...) {
    }
  }
}

// Leaves ptr and cnt to the callers, which reset them after success. The caller also picks the
// status bit for a failure: the end bit from FlushByte, the failed bit from FlushOut.
bool ASFileOStmRec::WriteBuffer(uint32_t failStatus) {
  const int32_t used = static_cast<int32_t>(ptr - base);
  if (used <= 0) return true;
  try {
    ASExceptionScope scope;
    ASFileSetPos64(file, position);
    position += ASFileWrite(file, base, used);
  } catch (const _ASExceptionInfo& e) {
    status |= failStatus;
    // Only the bit just set can raise. Under the default mask 0x5 the end bit 0x2 does not, and
    // Write then raises through Fail.
    if ((status & raiseMask & failStatus) != 0) ASRaise(e.code, e.extra);
    return false;
  }
  return true;
}

int ASFileOStmRec::FlushByte(int byte) {
  if (mode == 1) return -1;
  // After a failure the buffered bytes are dropped and cnt stays 0, so further bytes keep coming
  // here and are refused.
  if ((status & kASIOStmFailed) != 0) {
    ptr = base;
    cnt = 0;
    return -1;
  }
  if (!WriteBuffer(kASIOStmAtEnd)) return -1;
  ptr = base;
  cnt = bufferSize - 1;
  *ptr++ = static_cast<uint8_t>(byte);
  return byte & 0xFF;
}

ASIOStm ASFileOStmRec::Flush() {
  FlushOut();
  return Self();
}

void ASFileOStmRec::FlushOut() {
  if (mode != 2) {
    Fail();
  } else if ((status & kASIOStmFailed) != 0) {
    ptr = base;
    cnt = 0;
    Fail();
  } else if (WriteBuffer(kASIOStmFailed)) {
    ptr = base;
    cnt = bufferSize;
    try {
      ASExceptionScope scope;
      ASFileFlush(file);
    } catch (const _ASExceptionInfo& e) {
      status |= kASIOStmFailed;
      if ((status & raiseMask) != 0) ASRaise(e.code, e.extra);
    }
  }
}

ASIOStm ASFileOStmRec::Seek(int64_t offset, int whence) {
  ClearEndForSeek();
  int64_t target = offset;
  if (whence == kASIOStmFromCurrent) target += Tell();
  // The buffered bytes belong at the old position, so they must go out before it changes.
  FlushOut();
  // The end is taken once the buffered bytes are in the file, so they count.
  if (whence == kASIOStmFromEnd) target += ASFileGetEOF(file);
  position = target;
  return Self();
}

// ---- Memory --------------------------------------------------------------------------------

ASIOMemRdStm::ASIOMemRdStm(const void* start, int32_t length) {
  // The stream never writes through base; the header's pointers are simply not const.
  base = ptr = static_cast<uint8_t*>(const_cast<void*>(start));
  // The whole block is the window from the start, which leaves Fill nothing to load.
  cnt = length;
  end = base + length;
}

// Delivers what is left when length asks for more: with 10 bytes left, a read of 16 gives 10 and
// no status, and the next one sets the end status.
ASIOStm ASIOMemRdStm::Read(void* out, int32_t length) {
  const int32_t n = length < cnt ? length : cnt;
  if (n < 1) {
    lastCount = 0;
    SetStatus(kASIOStmAtEnd);
    return Self();
  }
  std::memcpy(out, ptr, static_cast<size_t>(n));
  ptr += n;
  cnt -= n;
  lastCount = n;
  return Self();
}

int ASIOMemRdStm::Fill(bool endSetsStatus) {
  if (endSetsStatus) SetStatus(kASIOStmAtEnd);
  return -1;
}

int ASIOMemRdStm::FlushByte(int) {
  Fail();
  return -1;
}

ASIOStm ASIOMemRdStm::Unget() {
  if (ptr <= base || ptr > end) {
    Fail();
  } else if ((status & kASIOStmAtEnd) == 0) {
    --ptr;
    ++cnt;
  }
  return Self();
}

int64_t ASIOMemRdStm::Tell() { return ptr - base; }

ASIOStm ASIOMemRdStm::Seek(int64_t offset, int whence) {
  ClearEndForSeek();
  // An offset beyond 32 bits changes in the cast: 0x100000000 becomes 0 and is refused.
  if (offset != static_cast<int32_t>(offset)) {
    Fail();
    return Self();
  }
  const uint8_t* from = whence == kASIOStmFromStart     ? base
                        : whence == kASIOStmFromCurrent ? ptr
                        : whence == kASIOStmFromEnd     ? end
                                                        : nullptr;
  // Compared as offsets from base, so no pointer ever leaves the block.
  const int64_t target = from == nullptr ? -1 : (from - base) + offset;
  // An unknown whence arrives as -1 and is refused too, with the position unchanged. In a 100-byte
  // block, -10 from the end gives 90 and leaves cnt at 10; a target of exactly 100 is allowed and
  // leaves cnt at 0.
  if (target < 0 || target > end - base) {
    SetStatus(kASIOStmBadSeek);
    return Self();
  }
  ptr = base + target;
  cnt = static_cast<int32_t>((end - base) - target);
  return Self();
}

ASIOStm ASIOMemRdStm::SetPos(int64_t position) {
  if (position < 0 || position > UINT32_MAX) {
    Fail();
    return Self();
  }
  return Seek(position, kASIOStmFromStart);
}

// ---- Client read procedure -----------------------------------------------------------------

namespace {

ASProcStmRec CopyProcRec(const ASProcStmRec* rec) {
  ASProcStmRec copy{};
  const uint32_t n =
      rec->size < sizeof(ASProcStmRec) ? rec->size : static_cast<uint32_t>(sizeof(ASProcStmRec));
  std::memcpy(&copy, rec, n);
  // An entry is there only when the declared size goes past its start.
  if (rec->size <= offsetof(ASProcStmRec, release)) copy.release = nullptr;
  if (rec->size <= offsetof(ASProcStmRec, seek)) copy.seek = nullptr;
  if (rec->size <= offsetof(ASProcStmRec, getLength)) copy.getLength = nullptr;
  // A record too short to hold bufferSize gets 1024 bytes, while one that holds 0 there gets
  // 65536.
  if (rec->size <= offsetof(ASProcStmRec, bufferSize))
    copy.bufferSize = kMinBuffer;
  else if (copy.bufferSize == 0)
    copy.bufferSize = 65536;
  return copy;
}

// The base class needs the size before procRec is initialized, so the record is normalized once
// more here. Sizes above the int32_t range are clamped.
int32_t ProcBufferSize(const ASProcStmRec* rec) {
  const ASProcStmRec copy = CopyProcRec(rec);
  return copy.bufferSize > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(copy.bufferSize);
}

}  // namespace

ASProcIStmRec::ASProcIStmRec(const ASProcStmRec* rec, void* data)
    : ASIStmRec(ProcBufferSize(rec)), procRec(CopyProcRec(rec)), clientData(data) {}

ASProcIStmRec::~ASProcIStmRec() {
  if (procRec.release == nullptr) return;
  try {
    ASExceptionScope scope;
    procRec.release(clientData);
  } catch (...) {
  }
}

uint32_t ASProcIStmRec::GetCaps() {
  return procRec.seek != nullptr ? kASIOStmCanRead | kASIOStmCanSeek : kASIOStmCanRead;
}

int ASProcIStmRec::Fill(bool endSetsStatus) {
  if ((status & kASIOStmAtEnd) != 0) return -1;
  // atEnd is kept apart from the status so that an end met without endSetsStatus is still
  // remembered, and the client is not asked to read again until a seek.
  if (atEnd) {
    if (endSetsStatus) SetStatus(kASIOStmAtEnd);
    return -1;
  }
  windowStart = position;
  int32_t n;
  try {
    ASExceptionScope scope;
    n = procRec.read != nullptr ? procRec.read(base, static_cast<uint32_t>(bufferSize), clientData)
                                : 0;
  } catch (const _ASExceptionInfo& e) {
    status |= kASIOStmFailed;
    if ((status & raiseMask) != 0) ASRaise(e.code, e.extra);
    return -1;
  }
  if (n > bufferSize) n = bufferSize;  // a client that claims more than it was given room for
  if (n < 0) {
    // A failing client procedure ends the stream as a failure, not as a clean end.
    atEnd = 1;
    Fail();
    return -1;
  }
  // A read of 200 bytes at 1000 moves position to 1200 and leaves cnt at 199, so Tell gives 1001
  // after the returned byte.
  position = windowEnd = windowStart + n;
  ptr = base;
  if (n > 0) {
    cnt = n - 1;
    return *ptr++;
  }
  cnt = 0;
  atEnd = 1;
  if (endSetsStatus) SetStatus(kASIOStmAtEnd);
  return -1;
}

ASIOStm ASProcIStmRec::Seek(int64_t offset, int whence) {
  if (procRec.seek == nullptr) {
    Fail();
    return Self();
  }
  ClearEndForSeek();
  int64_t target;
  if (whence == kASIOStmFromStart) {
    target = offset;
  } else if (whence == kASIOStmFromCurrent) {
    target = Tell() + offset;
  } else if (whence == kASIOStmFromEnd) {
    // The client is asked for the length once; later seeks from the end reuse the answer. Without
    // getLength the end counts as 0.
    if (cachedLength < 0) cachedLength = procRec.getLength ? procRec.getLength(clientData) : 0;
    target = cachedLength + offset;
  } else {
    Fail();
    return Self();
  }
  // The window is dropped and atEnd cleared before the client is called, so the next read goes to
  // Fill at the new position.
  cnt = 0;
  ptr = base;
  position = windowStart = windowEnd = target;
  atEnd = 0;
  try {
    ASExceptionScope scope;
    // The position travels in two halves: 0x100000005 is passed as low 5 and high 1.
    procRec.seek(static_cast<uint32_t>(target), static_cast<uint32_t>(target >> 32), clientData);
  } catch (const _ASExceptionInfo& e) {
    status |= kASIOStmFailed;
    if ((status & raiseMask) != 0) ASRaise(e.code, e.extra);
  }
  return Self();
}

// ---- Factories -----------------------------------------------------------------------------

ASIOStm ASFileIStmNew(ASFile file, uint16_t bufferSize) {
  return ASIOStm(new ASFileIStmRec(file, BufferSizeFrom(bufferSize), false));
}
ASIOStm ASFileIStmNewOwning(ASFile file, uint16_t bufferSize) {
  return ASIOStm(new ASFileIStmRec(file, BufferSizeFrom(bufferSize), true));
}
ASIOStm ASFileOStmNew(ASFile file, uint16_t bufferSize) {
  return ASIOStm(new ASFileOStmRec(file, BufferSizeFrom(bufferSize), false));
}
ASIOStm ASFileOStmNewOwning(ASFile file, uint16_t bufferSize) {
  return ASIOStm(new ASFileOStmRec(file, BufferSizeFrom(bufferSize), true));
}
ASIOStm ASIOMemRdStmNew(const void* block, int32_t length) {
  // An empty block may be null, but a negative length is refused whatever the block.
  if ((block == nullptr && length != 0) || length < 0) ASRaise(kASErrBadParm, 0);
  return ASIOStm(new ASIOMemRdStm(block, length));
}
ASIOStm ASProcIStmNew(const ASProcStmRec* procs, void* clientData) {
  // Checked here because the constructor reads the record's size at once.
  if (procs == nullptr) ASRaise(kASErrBadParm, 0);
  return ASIOStm(new ASProcIStmRec(procs, clientData));
}
