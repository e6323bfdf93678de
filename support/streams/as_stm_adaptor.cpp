#include "support/streams/as_stm_adaptor.h"

#include <cstring>

namespace {

ASIOStmRec* ObjectOf(ASStm stm) { return static_cast<ASIOStmRec*>(stm); }

// Status bits of the object become the face's flags.
void Translate(ASIOStmRec* o) {
  if ((o->status & kASIOStmAtEnd) != 0) o->flags |= kASStmEOF;
  if ((o->status & (kASIOStmFailed | kASIOStmBadSeek)) != 0) o->flags |= kASStmError;
}

bool Failed(const ASIOStmRec* o) { return (o->status & (kASIOStmFailed | kASIOStmBadSeek)) != 0; }

uint32_t WantedBytes(uint32_t itemSize, uint32_t count) {
  const uint64_t n = uint64_t{itemSize} * count;
  return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<uint32_t>(n);
}

int FaceFill(ASStm stm) {
  ASIOStmRec* o = ObjectOf(stm);
  o->status = 0;
  const int b = o->Fill(false);
  if (o->cnt < 0) o->cnt = 0;
  if (o->status == 0) {
    if (b >= 0) return b;
    // Fills asked not to set the end status report the end by -1 alone. The window is the
    // object's own read position, so it stays where it is (no ASStmMarkEOF).
    stm->flags |= kASStmEOF;
    stm->cnt = 0;
    return -1;
  }
  Translate(o);
  return -1;
}

int FaceFlushBuf(int byte, ASStm stm) {
  ASIOStmRec* o = ObjectOf(stm);
  o->status = 0;
  const int r = o->FlushByte(byte);
  if (o->cnt < 0) o->cnt = 0;  // unbuffered objects leave the window empty
  if (o->status != 0) {
    stm->flags |= kASStmError;
    return -1;
  }
  return r;
}

uint32_t FaceRead(void* buf, uint32_t itemSize, uint32_t count, ASStm stm) {
  const uint32_t n = WantedBytes(itemSize, count);
  if (n == 0) return 0;
  ASIOStmRec* o = ObjectOf(stm);
  o->status = 0;
  o->Read(buf, static_cast<int32_t>(n));
  Translate(o);
  const uint32_t got = static_cast<uint32_t>(o->lastCount);
  return itemSize == 1 ? got : (got + itemSize - 1) / itemSize;
}

uint32_t FaceWrite(const void* buf, uint32_t itemSize, uint32_t count, ASStm stm) {
  const uint32_t n = WantedBytes(itemSize, count);
  if (n == 0) return 0;
  ASIOStmRec* o = ObjectOf(stm);
  o->status = 0;
  o->Write(buf, static_cast<int32_t>(n));
  if (o->status != 0) {
    stm->flags |= kASStmError;
    return 0;
  }
  return count;
}

int FaceUnget(int byte, ASStm stm) {
  if (byte == -1) return -1;
  ASIOStmRec* o = ObjectOf(stm);
  o->status = 0;
  o->Unget();
  if (o->status != 0) {
    Translate(o);
    return -1;
  }
  stm->flags &= ~kASStmEOF;
  return byte;
}

// Flush and finish: a writer writes its buffer out; a reader skips to its end.
int FaceFlush(ASStm stm) {
  ASIOStmRec* o = ObjectOf(stm);
  o->status = 0;
  const uint32_t caps = o->GetCaps();
  if ((caps & kASIOStmCanWrite) != 0) {
    o->Flush();
  } else if ((caps & kASIOStmCanSeek) != 0) {
    o->Seek(0, kASIOStmFromEnd);
  } else {
    while ((o->status & kASIOStmAtEnd) == 0) {
      if (o->cnt > 0) {
        o->ptr += o->cnt;
        o->cnt = 0;
      }
      if (o->Fill(true) < 0) break;
    }
  }
  return Failed(o) ? -1 : 0;
}

int FaceClose(ASStm stm);

int FaceSeek(ASStm stm, int32_t offset, int whence) {
  if (whence < kASStmSeekStart || whence > kASStmSeekEnd) return -1;
  ASIOStmRec* o = ObjectOf(stm);
  o->status = 0;
  o->Seek(offset, whence + 1);
  if (o->status != 0) return -1;
  stm->flags &= ~kASStmEOF;
  return 0;
}

int32_t FaceTell(ASStm stm) {
  ASIOStmRec* o = ObjectOf(stm);
  o->status = 0;
  const int64_t t = o->Tell();
  if (Failed(o) || t < 0 || t > 0x7FFFFFFF) return -1;
  return static_cast<int32_t>(t);
}

const ASStmProcs kFaceProcs = {FaceFill,
                               FaceFlushBuf,
                               FaceRead,
                               FaceWrite,
                               FaceUnget,
                               FaceFlush,
                               FaceClose,
                               ASProcReturnMinusOne,
                               ASProcReturnMinusOne,
                               FaceFlush,
                               FaceSeek,
                               FaceTell,
                               ASProcReturnZero,
                               "ASIOStm"};

int FaceClose(ASStm stm) {
  ASIOStmRec* o = ObjectOf(stm);
  int result = 0;
  // Flush and finish run with the face's mask (0): the stream layer never raises.
  // A flush that needs memory can still raise: the close fails, and the face goes all the same.
  if ((stm->flags & kASStmWritable) != 0 && ASCatchToCode([&] {
        if (FaceFlush(stm) == -1) result = -1;
        if (FaceFlush(stm) == -1) result = -1;
      }) != 0)
    result = -1;
  o->raiseMask = o->savedRaiseMask;
  o->procs = &kASStmClosedProcs;
  // The face's own reference goes; the object goes with it when that was the last one.
  if (--o->refCount <= 0) delete o;
  return result;
}

}  // namespace

bool ASStmIsFace(ASStm stm) { return stm != nullptr && stm->procs == &kFaceProcs; }

ASStm ASStmFromASIOStm(const ASIOStm& stm) {
  ASIOStmRec* o = stm.get();
  if (o == nullptr) return nullptr;
  ++o->refCount;  // the face's reference, released by its close
  const uint32_t caps = o->GetCaps();
  uint32_t flags = o->flags & ~(kASStmReadable | kASStmWritable | kASStmReadWrite | kASStmSeekable |
                                kASStmEOF | kASStmError);
  if ((caps & kASIOStmCanRead) != 0) flags |= kASStmReadable;
  if ((caps & kASIOStmCanWrite) != 0) flags |= kASStmWritable;
  if ((caps & (kASIOStmCanRead | kASIOStmCanWrite)) == (kASIOStmCanRead | kASIOStmCanWrite)) {
    flags |= kASStmReadWrite;
  }
  if ((caps & kASIOStmCanSeek) != 0) flags |= kASStmSeekable;
  if ((o->status & kASIOStmAtEnd) != 0) flags |= kASStmEOF;
  if ((o->status & kASIOStmFailed) != 0) flags |= kASStmError;
  o->flags = flags;
  o->procs = &kFaceProcs;
  o->savedRaiseMask = o->raiseMask;
  o->raiseMask = 0;
  return o;
}

ASIOStm ASIOStmFromASStm(ASStm stm, int keepOpen) {
  if (stm == nullptr) ASRaise(kASErrBadParm, 0);
  if (ASStmIsFace(stm)) return ASIOStm(ObjectOf(stm));
  return ASIOStm(new ASIOStmOnAnASStm(stm, keepOpen));
}

ASFile ASStmGetASFile(ASStm stm) { return ASStmIsFace(stm) ? ObjectOf(stm)->GetASFile() : nullptr; }

// ---- A stream object over an ASStm -----------------------------------------------------------

ASIOStmOnAnASStm::ASIOStmOnAnASStm(ASStm stm, int keep) : underlying(stm), keepOpen(keep) {
  raiseMask = 0;
}

ASIOStmOnAnASStm::~ASIOStmOnAnASStm() {
  // A filter's close can raise (an encoder finishing its output needs memory); out of a
  // destructor that would end the process, often while another error is already unwinding.
  if (!keepOpen && underlying != nullptr) ASCatchToCode([&] { ASStmClose(underlying); });
}

int ASIOStmOnAnASStm::Fill(bool endSetsStatus) {
  cnt = 0;
  status &= ~kASIOStmNotReady;
  const int b = ASStmGetc(underlying);
  if (b == -1) {
    if ((underlying->flags & (kASStmEOF | kASStmError)) == 0) {
      status |= kASIOStmNotReady;  // -1 with nothing flagged: the bytes have not arrived yet
    } else if (endSetsStatus) {
      SetStatus(kASIOStmAtEnd);
    }
    return -1;
  }
  ++position;
  lastByte = b;
  return b;
}

ASIOStm ASIOStmOnAnASStm::Unget() {
  if (lastByte == -1 || ASStmUnGetc(lastByte, underlying) == -1) {
    Fail();
  } else {
    --position;
    // Only that one byte is known: pushing it again would write it over the byte before it,
    // possibly into a caller's read-only memory.
    lastByte = -1;
  }
  return Self();
}

ASIOStm ASIOStmOnAnASStm::Read(void* buffer, int32_t length) {
  const uint32_t want = length > 0 ? static_cast<uint32_t>(length) : 0;
  const uint32_t n = want > 0 ? ASStmRead(buffer, 1, want, underlying) : 0;
  lastCount = static_cast<int32_t>(n);
  position += n;
  // An unget after a block read pushes back the block's last byte, not an older one.
  if (n > 0) lastByte = static_cast<const uint8_t*>(buffer)[n - 1];
  if (n != want) {
    const uint32_t uf = underlying->flags;
    if ((uf & kASStmError) != 0) {
      Fail();
    } else if ((uf & kASStmEOF) == 0) {
      status |= kASIOStmNotReady;  // a short read with nothing flagged: more may come
    } else if (n == 0) {
      SetStatus(kASIOStmAtEnd);
    }
  }
  return Self();
}

ASIOStm ASIOStmOnAnASStm::Write(const void* buffer, int32_t length) {
  const uint32_t want = length > 0 ? static_cast<uint32_t>(length) : 0;
  if (want > 0 && ASStmWrite(buffer, 1, want, underlying) < want) Fail();
  return Self();
}

ASIOStm ASIOStmOnAnASStm::Flush() {
  if (ASStmFlush(underlying) == -1) Fail();
  return Self();
}

int ASIOStmOnAnASStm::FlushByte(int byte) {
  if (ASStmPutByte(byte, underlying) == -1) {
    Fail();
    return -1;
  }
  return 0;
}

ASIOStm ASIOStmOnAnASStm::Seek(int64_t offset, int whence) {
  if (offset != static_cast<int32_t>(offset) || whence < kASIOStmFromStart ||
      whence > kASIOStmFromEnd ||
      ASStmSeek(underlying, static_cast<int32_t>(offset), whence - 1) == -1) {
    Fail();
    return Self();
  }
  const int32_t t = ASStmTell(underlying);
  if (t == -1) {
    Fail();
  } else {
    position = t;
  }
  cnt = 0;
  lastByte = -1;  // the byte last read is not the one before the new position
  return Self();
}

ASIOStm ASIOStmOnAnASStm::SetPos(int64_t target) {
  if (target < 0 || target > 0x7FFFFFFF ||
      ASStmSeek(underlying, static_cast<int32_t>(target), kASStmSeekStart) == -1) {
    Fail();
  } else {
    position = target;
    lastByte = -1;
  }
  return Self();
}

uint32_t ASIOStmOnAnASStm::GetCaps() {
  uint32_t caps = underlying->flags & (kASIOStmCanRead | kASIOStmCanWrite);
  if ((underlying->flags & kASStmSeekable) != 0) caps |= kASIOStmCanSeek;
  return caps;
}

// ---- Factories of faces --------------------------------------------------------------------

ASStm ASFileStmOpenRead(ASFile file, uint16_t bufferSize) {
  return ASStmFromASIOStm(ASFileIStmNew(file, bufferSize));
}
ASStm ASFileStmOpenWrite(ASFile file, uint16_t bufferSize) {
  return ASStmFromASIOStm(ASFileOStmNew(file, bufferSize));
}
ASStm ASFileStmOpenWriteOwning(ASFile file, uint16_t bufferSize) {
  return ASStmFromASIOStm(ASFileOStmNewOwning(file, bufferSize));
}
ASStm ASMemStmOpenRead(const void* block, int32_t length) {
  return ASStmFromASIOStm(ASIOMemRdStmNew(block, length));
}
ASStm ASStmOpenOnProcRec(const ASProcStmRec* procs, void* clientData) {
  return ASStmFromASIOStm(ASProcIStmNew(procs, clientData));
}
ASStm ASStmOpenOnReadProc(int32_t (*read)(void* buffer, uint32_t size, void* clientData),
                          void* clientData) {
  ASProcStmRec rec{};
  rec.size = sizeof rec;
  rec.read = read;
  return ASStmOpenOnProcRec(&rec, clientData);
}

// ---- Length and copying --------------------------------------------------------------------

int64_t ASIOStmGetLength(const ASIOStm& stm) {
  if (ASFile file = stm->GetASFile()) return ASFileGetEOF(file);
  const int64_t here = stm->Tell();
  stm->Seek(0, kASIOStmFromEnd);
  const int64_t length = stm->Tell();
  stm->SetPos(here);
  return length;
}

namespace {

constexpr int64_t kCopyBufferMax = 102400;
constexpr int64_t kCopyBufferMin = 4096;

// The copy buffer: as large as the copy needs up to 100 KB, halving while memory is short.
class CopyBuffer {
 public:
  explicit CopyBuffer(int64_t count) {
    size_ = count < kCopyBufferMax ? count : kCopyBufferMax;
    for (;;) {
      data_ = static_cast<uint8_t*>(ASMalloc(static_cast<ASSize>(size_)));
      if (data_ != nullptr) return;
      if (size_ < kCopyBufferMin) ASRaise(kASErrNoMemory, 0);
      size_ /= 2;
    }
  }
  ~CopyBuffer() { ASFree(data_); }
  CopyBuffer(const CopyBuffer&) = delete;
  CopyBuffer& operator=(const CopyBuffer&) = delete;
  uint8_t* data() const { return data_; }
  int32_t size() const { return static_cast<int32_t>(size_); }

 private:
  int64_t size_;
  uint8_t* data_;
};

// The copy loop shared by both worlds: read(buf, n) returns the bytes got, write(buf, n) must
// take them all.
template <class ReadFn, class WriteFn>
int64_t CopyLoop(int64_t count, ReadFn read, WriteFn write) {
  if (count <= 0) return 0;
  CopyBuffer buf(count);
  int64_t total = 0;
  while (total < count) {
    const int64_t left = count - total;
    const int32_t chunk = left < buf.size() ? static_cast<int32_t>(left) : buf.size();
    const int32_t got = read(buf.data(), chunk);
    total += got;
    if (got > 0) write(buf.data(), got);
    if (got < chunk) break;
  }
  return total;
}

}  // namespace

int64_t ASIOStmCopy(int64_t count, const ASIOStm& source, const ASIOStm& target) {
  if (ASFile file = source->GetASFile()) {
    const int64_t length = ASFileGetEOF(file);
    if (count > length) count = length;
  }
  return CopyLoop(
      count, [&](uint8_t* buf, int32_t n) { return source->Read(buf, n)->lastCount; },
      [&](const uint8_t* buf, int32_t n) {
        if (!target) return;
        if ((target->Write(buf, n)->status & kASIOStmFailed) != 0) {
          ASRaise(kASErrStmReadError, 0);
        }
      });
}

int64_t ASStmCopy(int64_t count, ASStm source, ASStm target) {
  if (ASFile file = ASStmGetASFile(source)) {
    const int64_t length = ASFileGetEOF(file);
    if (count > length) count = length;
  }
  return CopyLoop(
      count,
      [&](uint8_t* buf, int32_t n) {
        return static_cast<int32_t>(ASStmRead(buf, 1, static_cast<uint32_t>(n), source));
      },
      [&](const uint8_t* buf, int32_t n) {
        if (target != nullptr &&
            ASStmWrite(buf, 1, static_cast<uint32_t>(n), target) < static_cast<uint32_t>(n)) {
          ASRaise(kASErrStmReadError, 0);
        }
      });
}
