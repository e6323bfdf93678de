#include "support/streams/as_stm_proc.h"

#include <cstddef>

#include "support/core/as_memory.h"

namespace {

// The bytes after the header.
struct ProcStmExtra {
  int64_t total;  // bytes exchanged so far
  // The procedure was told to close, or reported the end of a read stream (its client data may be
  // gone): it is never called again, even after an unget cleared the end or "keep open" left the
  // stream usable after its finish.
  int32_t procClosed;
};

ASStmBufferProc ProcOf(ASStm s) { return reinterpret_cast<ASStmBufferProc>(s->aux1); }
void* DataOf(ASStm s) { return reinterpret_cast<void*>(s->aux2); }
ProcStmExtra* ExtraOf(ASStm s) { return static_cast<ProcStmExtra*>(ASStmExtra(s)); }
int64_t& TotalOf(ASStm s) { return ExtraOf(s)->total; }
int32_t Used(ASStm s) { return static_cast<int32_t>(s->ptr - s->base); }
int32_t Call(ASStm s, int closing) {
  ProcStmExtra* extra = ExtraOf(s);
  if (extra->procClosed) return 0;
  if (closing) extra->procClosed = 1;
  return ProcOf(s)(&s->base, Used(s), closing, DataOf(s));
}

int ReadFill(ASStm s) {
  if ((s->flags & kASStmEOF) != 0) {
    s->cnt = 0;
    return -1;
  }
  const int32_t n = Call(s, 0);
  s->ptr = s->base;
  s->cnt = n;
  if (n <= 0) {
    ExtraOf(s)->procClosed = 1;
    if (n < 0) ASStmMarkError(s);
    return ASStmMarkEOF(s);
  }
  TotalOf(s) += n;
  --s->cnt;
  return *s->ptr++;
}

int ReadFlush(ASStm s) {
  while ((s->flags & kASStmEOF) == 0) {
    const int32_t n = Call(s, 0);
    s->ptr = s->base;
    if (n <= 0) {
      ExtraOf(s)->procClosed = 1;
      if (n < 0) ASStmMarkError(s);
      ASStmMarkEOF(s);
      break;
    }
    s->flags &= ~kASStmError;
    TotalOf(s) += n;
    s->ptr = s->base + n;  // dropped: all of it counts as used
  }
  s->cnt = 0;
  return 0;
}

int ReadClose(ASStm s) {
  if ((s->flags & kASStmEOF) == 0) Call(s, 1);
  ASStmFree(s);
  return 0;
}

int32_t ReadTell(ASStm s) { return static_cast<int32_t>(TotalOf(s) - s->cnt); }

int WriteFlush(ASStm s) {
  if ((s->flags & kASStmEOF) != 0) return (s->flags & kASStmError) != 0 ? -1 : 0;
  const int32_t len = Used(s);
  const int32_t n = Call(s, 0);
  s->ptr = s->base;
  s->cnt = n;
  if (n > 0) TotalOf(s) += len;
  if (n < 0) {
    ASStmMarkError(s);
    ASStmMarkEOF(s);
    return -1;
  }
  if (n == 0) ASStmMarkEOF(s);
  return 0;
}

int WriteFlushBuf(int byte, ASStm s) {
  WriteFlush(s);
  if (s->cnt <= 0) return ASStmMarkError(s);
  --s->cnt;
  *s->ptr++ = static_cast<uint8_t>(byte);
  return byte & 0xFF;
}

int WriteFinish(ASStm s) {
  if ((s->flags & kASStmEOF) != 0) return -1;
  const int32_t len = Used(s);
  const int32_t n = Call(s, 1);
  if (n > 0) TotalOf(s) += len;
  if ((s->flags & kASStmKeepOpen) == 0) ASStmMarkEOF(s);
  return 0;
}

int WriteClose(ASStm s) {
  WriteFinish(s);
  ASStmFree(s);
  return 0;
}

int32_t WriteTell(ASStm s) { return static_cast<int32_t>(TotalOf(s) + Used(s)); }

const ASStmProcs kReadProcs = {ReadFill,
                               ASProcReturnMinusOne,
                               ASStmDefaultRead,
                               ASProcReturnZero,
                               ASStmDefaultUnget,
                               ReadFlush,
                               ReadClose,
                               ASStmDefaultAvailable,
                               ASProcReturnMinusOne,
                               ASProcReturnMinusOne,
                               ASProcReturnMinusOne,
                               ReadTell,
                               ASProcReturnZero,
                               "ClientProcStm"};

const ASStmProcs kWriteProcs = {ASProcReturnMinusOne, WriteFlushBuf,         ASProcReturnZero,
                                ASStmDefaultWrite,    ASProcReturnMinusOne,  WriteFlush,
                                WriteClose,           ASStmDefaultAvailable, ASProcReturnMinusOne,
                                WriteFinish,          ASProcReturnMinusOne,  WriteTell,
                                ASProcReturnZero,     "ClientProcStm"};

// ---- Write-procedure stream ----------------------------------------------------------------

constexpr int32_t kWriteChunk = 2048;

// Its 2048-byte buffer lives in the stream's own block, like the temporary-file stream's.
struct WriteProcRec {
  ASStmWriteProc write;
  void* clientData;
  ASStmCloseProc close;
};

int32_t WriteProcClient(uint8_t** base, int32_t used, int closing, void* data) {
  auto* rec = static_cast<WriteProcRec*>(data);
  if (used > 0) rec->write(*base, used, rec->clientData);
  if (!closing) return kWriteChunk;
  if (rec->close != nullptr) rec->close(rec->clientData);
  ASFree(rec);
  return 0;
}

// ---- Temporary-file read stream ------------------------------------------------------------

constexpr int32_t kTempChunk = 4096;

// The 4096-byte buffer lives in the stream's own block, so the stream's window stays valid after
// the record is gone at the end of the file.
struct TempFileRec {
  ASFile file;
  int32_t bufferSize;
};

void DisposeTemp(TempFileRec* rec) {
  ASCatchToCode([&] { ASFileCloseRemove(rec->file); });
  ASFree(rec);
}

int32_t TempFileClient(uint8_t** base, int32_t, int closing, void* data) {
  auto* rec = static_cast<TempFileRec*>(data);
  if (closing) {
    DisposeTemp(rec);
    return 0;
  }
  ASInt32 n = 0;
  const ASErrorCode err = ASCatchToCode([&] { n = ASFileRead(rec->file, *base, rec->bufferSize); });
  if (err == 0 && n > 0) return n;
  DisposeTemp(rec);
  if (err != 0) {
    // The stream is ended and failed before the failure goes on, so it never calls here again.
    ASStm s = reinterpret_cast<ASStm>(reinterpret_cast<char*>(base) - offsetof(_t_ASStmRec, base));
    ASStmMarkError(s);
    ASStmMarkEOF(s);
    ASRaise(err, 0);
  }
  return 0;
}

}  // namespace

namespace {

// A buffer-procedure stream; with bufferBytes > 0 its first buffer is in its own block.
ASStm OpenBufferProc(ASStmBufferProc proc, int mode, void* clientData, uint32_t bufferBytes) {
  if (proc == nullptr) return nullptr;
  ASStm s = ASStmNewWithProcs(mode == 0 ? &kReadProcs : &kWriteProcs, ASStmGetDefaultAllocator(),
                              sizeof(ProcStmExtra) + bufferBytes);
  if (s == nullptr) return nullptr;
  s->aux1 = reinterpret_cast<intptr_t>(proc);
  s->aux2 = reinterpret_cast<intptr_t>(clientData);
  s->flags = mode == 0 ? kASStmReadable : kASStmWritable;
  if (bufferBytes > 0) s->base = s->ptr = reinterpret_cast<uint8_t*>(ExtraOf(s) + 1);
  return s;
}

}  // namespace

ASStm ASStmOpenOnBufferProc(ASStmBufferProc proc, int mode, void* clientData) {
  return OpenBufferProc(proc, mode, clientData, 0);
}

ASStm ASStmOpenOnWriteProc(ASStmWriteProc write, ASStmCloseProc close, void* clientData) {
  if (write == nullptr) ASRaise(kASErrBadParm, 0);
  auto* rec = static_cast<WriteProcRec*>(ASCallocOrRaise(1, sizeof(WriteProcRec)));
  rec->write = write;
  rec->close = close;
  rec->clientData = clientData;
  ASStm s = OpenBufferProc(WriteProcClient, 1, rec, kWriteChunk);
  if (s == nullptr) {
    ASFree(rec);
    ASRaise(kASErrNoMemory, 0);
  }
  return s;
}

ASStm ASStmOpenOnTempFile(ASFile file) {
  auto* rec = static_cast<TempFileRec*>(ASCalloc(1, sizeof(TempFileRec)));
  if (rec == nullptr) {
    ASCatchToCode([&] { ASFileCloseRemove(file); });
    return nullptr;
  }
  rec->file = file;
  rec->bufferSize = kTempChunk;
  ASStm s = OpenBufferProc(TempFileClient, 0, rec, kTempChunk);
  if (s == nullptr) DisposeTemp(rec);
  return s;
}
