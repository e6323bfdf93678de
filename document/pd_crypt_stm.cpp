// Streams through which a security handler encrypts or decrypts itself: a procedure-table stream
// whose entries forward to the handler's procedures over the handler's own view of the buffer.
#include <cstring>

#include "document/pd_security.h"

namespace {

// The record comes first, so the stream handle is the wrapper.
struct CryptWrapper {
  _t_ASStmRec outer;
  // The handler's side of the stream. Its address goes to each handler procedure, so the handler
  // works on this window and these flags while the caller works on the outer ones.
  PDCryptStmViewRec view;
  // Owned copy of the handler's procedures. After Open the forwarders call through this copy,
  // whichever table the handler supplied.
  PDCryptStmProcsRec* handlerProcs;
  // Allocated per stream, because its entries depend on which procedures this handler filled in.
  ASStmProcs* table;
  char* name;
  // Not freed with the wrapper. Close closes it only when the handler has no close procedure.
  ASStm underlying;
  // Set only for reading, where zero makes Fill report the end without asking the handler.
  ASInt32 hasData;
};

CryptWrapper* W(ASStm stm) { return reinterpret_cast<CryptWrapper*>(stm); }

// The outer stream's window goes to the view before a call into the handler.
void ToView(CryptWrapper* w) {
  w->view.count = w->outer.cnt;
  w->view.pointer = w->outer.ptr;
  w->view.base = w->outer.base;
  ASUns32 keep = 0;
  if (w->outer.flags & kASStmEOF) keep |= kPDCryptStmEnd;
  if (w->outer.flags & kASStmError) keep |= kPDCryptStmError;
  // An end or error bit survives only if the outer stream still has it, so clearing the outer flag
  // clears the view's too. The reverse does not happen: an outer EOF never sets a view bit that
  // was clear. The read and write bits pass through untouched.
  w->view.flags = (w->view.flags & ~(kPDCryptStmEnd | kPDCryptStmError)) |
                  (w->view.flags & keep);
}

// And back afterwards, with the view's end and error flags.
void FromView(CryptWrapper* w) {
  w->outer.cnt = w->view.count;
  w->outer.ptr = w->view.pointer;
  w->outer.base = w->view.base;
  // Both bits are cleared first so that a handler that dropped its end or error flag also clears
  // it outside. The readable and writable bits stay.
  w->outer.flags &= ~(kASStmEOF | kASStmError);
  if (w->view.flags & kPDCryptStmEnd) w->outer.flags |= kASStmEOF;
  if (w->view.flags & kPDCryptStmError) w->outer.flags |= kASStmError;
}

// Brackets a handler call with the two copies, so changes the handler makes to its window or flags
// reach the outer stream before the caller sees the result.
template <class Call>
int Forward(ASStm stm, Call call) {
  CryptWrapper* w = W(stm);
  ToView(w);
  const int result = call(w);
  FromView(w);
  return result;
}

// Empties both windows back to the base and marks the end on both sides. The view's bit is set
// directly because ToView can only keep or drop it.
void SetEnd(CryptWrapper* w) {
  w->outer.cnt = w->view.count = 0;
  w->outer.ptr = w->view.pointer = w->outer.base;
  w->view.base = w->outer.base;
  w->outer.flags |= kASStmEOF;
  w->view.flags |= kPDCryptStmEnd;
}

int Fill(ASStm stm) {
  CryptWrapper* w = W(stm);
  if (w->hasData == 0) {
    SetEnd(w);
    return -1;
  }
  return Forward(stm, [](CryptWrapper* x) { return x->handlerProcs->fill(&x->view); });
}

int FlushBuf(int byte, ASStm stm) {
  CryptWrapper* w = W(stm);
  // A failed underlying stream, or an end or error already recorded here, refuses the byte before
  // the handler sees it. SetEnd then marks the end, so later calls are refused by the outer flag
  // alone.
  if ((w->underlying && (w->underlying->flags & kASStmError)) ||
      (w->outer.flags & (kASStmEOF | kASStmError))) {
    SetEnd(w);
    return -1;
  }
  return Forward(stm, [byte](CryptWrapper* x) { return x->handlerProcs->flushBuf(byte, &x->view); });
}

int Unget(int byte, ASStm stm) {
  return Forward(stm, [byte](CryptWrapper* x) { return x->handlerProcs->unget(byte, &x->view); });
}

int Flush(ASStm stm) {
  return Forward(stm, [](CryptWrapper* x) { return x->handlerProcs->flush(&x->view); });
}

int Reset(ASStm stm) {
  CryptWrapper* w = W(stm);
  // The view's base wins here. Without this line the ToView inside Forward would overwrite it with
  // the outer stream's base.
  w->outer.base = w->view.base;
  return Forward(stm, [](CryptWrapper* x) { return x->handlerProcs->reset(&x->view); });
}

int Finish(ASStm stm) {
  return Forward(stm, [](CryptWrapper* x) { return x->handlerProcs->finish(&x->view); });
}

// Also serves a failed Open, when later fields may still be zero from the allocation. The
// underlying stream is left alone, so it remains the caller's after a failure. The wrapper goes
// last because its fields are read here.
void FreeWrapper(CryptWrapper* w) {
  ASFree(w->handlerProcs);
  ASFree(w->name);
  ASFree(w->table);
  ASFree(w);
}

int Close(ASStm stm) {
  CryptWrapper* w = W(stm);
  int result = -1;
  // A handler with a close procedure gets the view, through which it can reach the underlying
  // stream. Without one the result stays -1.
  if (w->handlerProcs->close)
    result = Forward(stm, [](CryptWrapper* x) { return x->handlerProcs->close(&x->view); });
  else if (w->underlying)
    ASStmClose(w->underlying);  // nobody else would close it
  FreeWrapper(w);
  return result;
}

uint32_t Read(void* buf, uint32_t itemSize, uint32_t count, ASStm stm) {
  const uint32_t n = ASStmDefaultRead(buf, itemSize, count, stm);
  // The default read moves the outer window, possibly without calling a handler procedure at the
  // end, so the view is brought level here.
  ToView(W(stm));
  return n;
}

uint32_t Write(const void* buf, uint32_t itemSize, uint32_t count, ASStm stm) {
  const uint32_t n = ASStmDefaultWrite(buf, itemSize, count, stm);
  ToView(W(stm));
  return n;
}

int32_t Available(ASStm) { return -1; }
int32_t Tell(ASStm) { return -1; }

ASStm Open(const PDSecurityHandlerExtRec* ext, CosDoc doc, ASAtom filter, ASStm underlying,
           void* a, void* b, void* c, ASInt32 hasData, bool reading) {
  // Checked before anything is allocated, so there is nothing to release.
  if (!ext || !underlying) ASRaise(kASErrBadParm);
  auto* w = static_cast<CryptWrapper*>(ASCallocOrRaise(1, sizeof(CryptWrapper)));
  try {
    w->table = static_cast<ASStmProcs*>(ASCallocOrRaise(1, sizeof(ASStmProcs)));
    w->handlerProcs =
        static_cast<PDCryptStmProcsRec*>(ASCallocOrRaise(1, sizeof(PDCryptStmProcsRec)));
    const char* text = ASAtomGetString(filter);
    const size_t length = text ? std::strlen(text) : 0;
    // The extra zeroed byte is the terminator. A filter without text gets an empty name.
    w->name = static_cast<char*>(ASCallocOrRaise(1, length + 1));
    if (length) std::memcpy(w->name, text, length);
  } catch (...) {
    FreeWrapper(w);
    throw;
  }
  w->underlying = underlying;
  w->view.flags = reading ? kPDCryptStmRead : kPDCryptStmWrite;
  // The handler may fill this zeroed table in place or point the view at one of its own. Entries
  // it leaves alone stay null.
  w->view.procs = w->handlerProcs;
  w->view.underlying = underlying;
  if (reading) w->hasData = hasData;
  try {
    auto open = reading ? ext->openDecryptStream : ext->openEncryptStream;
    open(filter, doc, &w->view, a, b, c, hasData);
  } catch (...) {
    FreeWrapper(w);
    throw;
  }
  // A handler that cleared the view gives no procedures at all.
  PDCryptStmProcsRec* p = w->view.procs ? w->view.procs : w->handlerProcs;
  if (p != w->handlerProcs) *w->handlerProcs = *p;
  // Repointed in every case, so the view and the forwarders use the same table from here on.
  w->view.procs = w->handlerProcs;
  p = w->handlerProcs;
  using Plain = int (*)(ASStm);
  using WithByte = int (*)(int, ASStm);
  using ReadProc = uint32_t (*)(void*, uint32_t, uint32_t, ASStm);
  using WriteProc = uint32_t (*)(const void*, uint32_t, uint32_t, ASStm);
  using AccessProc = void* (*)(ASStm, int32_t, int32_t);
  // The typed variables select the overload with the right signature and give both arms of the
  // conditionals below one type.
  const Plain refuse = ASProcReturnMinusOne;
  const WithByte refuseByte = ASProcReturnMinusOne;
  ASStmProcs& t = *w->table;
  // A forwarder is installed only where the handler has the procedure, which is why Fill, Unget
  // and the others call through without a null test.
  t.fill = p->fill ? Fill : refuse;
  t.flushBuf = p->flushBuf ? FlushBuf : refuseByte;
  t.read = reading ? Read : static_cast<ReadProc>(ASProcReturnZero);
  t.write = reading ? static_cast<WriteProc>(ASProcReturnZero) : Write;
  t.unget = p->unget ? Unget : refuseByte;
  t.flush = p->flush ? Flush : refuse;
  t.close = Close;
  t.available = Available;
  t.reset = p->reset ? Reset : refuse;
  t.finish = p->finish ? Finish : refuse;
  t.seek = ASProcReturnMinusOne;
  t.tell = Tell;
  t.directAccess = static_cast<AccessProc>(ASProcReturnZero);
  t.name = w->name;
  w->outer.procs = w->table;
  w->outer.flags = reading ? kASStmReadable : kASStmWritable;
  // Must follow the assignment of the flags, which would otherwise erase an end or error the
  // handler reported while opening. It also publishes any window set up by then.
  FromView(w);
  return &w->outer;
}

}  // namespace

ASStm CryptFilterOpenDecryptStm(const PDSecurityHandlerExtRec* ext, CosDoc doc, ASAtom filter,
                                ASStm underlying, void* a, void* b, void* c, ASInt32 hasData) {
  return Open(ext, doc, filter, underlying, a, b, c, hasData, true);
}

ASStm CryptFilterOpenEncryptStm(const PDSecurityHandlerExtRec* ext, CosDoc doc, ASAtom filter,
                                ASStm underlying, void* a, void* b, void* c, ASInt32 hasData) {
  return Open(ext, doc, filter, underlying, a, b, c, hasData, false);
}
