// Odd streams that push the codecs off their fast paths: a source without a buffer, a target
// whose buffer is always full, and an allocator that can be told to refuse.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/streams/as_filter.h"

namespace stream_testing {

// An allocator over malloc that counts live blocks and refuses after a number of calls.
struct RefusingAllocator : ASAllocatorObj {
  int live = 0;
  int refuseAfter = -1;  // calls left before it refuses; -1 never
  static void* Calloc(ASAllocatorObj* a, ASSize n, ASSize size) {
    auto* self = static_cast<RefusingAllocator*>(a);
    if (self->refuseAfter == 0) return nullptr;
    if (self->refuseAfter > 0) --self->refuseAfter;
    ++self->live;
    return std::calloc(n, size);
  }
  static void Free(ASAllocatorObj* a, void* p) {
    --static_cast<RefusingAllocator*>(a)->live;
    std::free(p);
  }
  static constexpr ASAllocatorProcs kProcs = {nullptr, Calloc,  Free,    nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr};
  RefusingAllocator() { procs = &kProcs; }
};

// A read stream whose fill hands out one byte and leaves no buffer behind; its unget keeps one
// byte aside. With gaps, every other fill answers "not yet" (-1, nothing flagged). The record's
// aux1 points at the state.
struct TrickleSource {
  std::string data;
  size_t pos = 0;
  int pushed = -1;
  bool gaps = false;
  uint32_t fills = 0;
  ASStm stm;

  static TrickleSource* Self(ASStm s) { return reinterpret_cast<TrickleSource*>(s->aux1); }
  static int Fill(ASStm s) {
    TrickleSource* t = Self(s);
    s->cnt = 0;
    if ((s->flags & (kASStmEOF | kASStmError)) != 0) return -1;
    if (t->gaps && ++t->fills % 2 == 1) return -1;
    if (t->pushed >= 0) return std::exchange(t->pushed, -1);
    if (t->pos == t->data.size()) return ASStmMarkEOF(s);
    return static_cast<uint8_t>(t->data[t->pos++]);
  }
  static int Unget(int byte, ASStm s) {
    TrickleSource* t = Self(s);
    if (byte < 0 || t->pushed >= 0) return -1;
    t->pushed = byte;
    s->flags &= ~kASStmEOF;
    return byte;
  }
  static constexpr ASStmProcs kProcs = {Fill,
                                        ASProcReturnMinusOne,
                                        ASStmDefaultRead,
                                        ASProcReturnZero,
                                        Unget,
                                        ASProcReturnMinusOne,
                                        ASStmDefaultClose,
                                        ASProcReturnMinusOne,
                                        ASProcReturnMinusOne,
                                        ASProcReturnMinusOne,
                                        ASProcReturnMinusOne,
                                        ASProcReturnMinusOne,
                                        ASProcReturnZero,
                                        "TrickleSource"};

  explicit TrickleSource(std::string d, bool withGaps = false)
      : data(std::move(d)), gaps(withGaps) {
    stm = ASStmNewWithProcs(&kProcs, ASStmGetDefaultAllocator(), 0);
    stm->flags = kASStmReadable;
    stm->aux1 = reinterpret_cast<intptr_t>(this);
  }
  ~TrickleSource() { ASStmClose(stm); }
  // What is left: the pushed-back byte and the unread data.
  std::string Rest() const {
    std::string r = pushed >= 0 ? std::string(1, static_cast<char>(pushed)) : std::string();
    return r + data.substr(pos);
  }
};

// A read stream whose one fill hands out all its data in a buffer of exactly that size and
// whose end, as most sources do, puts ptr back at the buffer's start; it refuses ungets. A reader
// that steps back over bytes it took before the end reads in front of the buffer.
struct BlockSource {
  std::unique_ptr<uint8_t[]> block;
  size_t size;
  bool filled = false;
  ASStm stm;

  static int Fill(ASStm s) {
    auto* self = reinterpret_cast<BlockSource*>(s->aux1);
    if (self->filled || self->size == 0) return ASStmMarkEOF(s);
    self->filled = true;
    s->base = self->block.get();
    s->ptr = s->base + 1;
    s->cnt = static_cast<int32_t>(self->size - 1);
    return s->base[0];
  }
  static constexpr ASStmProcs kProcs = {Fill,
                                        ASProcReturnMinusOne,
                                        ASStmDefaultRead,
                                        ASProcReturnZero,
                                        ASProcReturnMinusOne,
                                        ASProcReturnMinusOne,
                                        ASStmDefaultClose,
                                        ASProcReturnMinusOne,
                                        ASProcReturnMinusOne,
                                        ASProcReturnMinusOne,
                                        ASProcReturnMinusOne,
                                        ASProcReturnMinusOne,
                                        ASProcReturnZero,
                                        "BlockSource"};

  explicit BlockSource(const std::string& data)
      : block(new uint8_t[data.size() > 0 ? data.size() : 1]), size(data.size()) {
    std::copy(data.begin(), data.end(), block.get());
    stm = ASStmNewWithProcs(&kProcs, ASStmGetDefaultAllocator(), 0);
    stm->flags = kASStmReadable;
    stm->aux1 = reinterpret_cast<intptr_t>(this);
  }
  ~BlockSource() { ASStmClose(stm); }
};

// A write stream with no buffer: every byte goes through flushBuf, one at a time.
struct FullTarget {
  std::string got;
  ASStm stm;

  static int FlushBuf(int byte, ASStm s) {
    reinterpret_cast<FullTarget*>(s->aux1)->got.push_back(static_cast<char>(byte));
    s->cnt = 0;
    return byte & 0xFF;
  }
  static int Flush(ASStm) { return 0; }
  static constexpr ASStmProcs kProcs = {
      ASProcReturnMinusOne, FlushBuf,    ASProcReturnZero,     ASStmDefaultWrite,
      ASProcReturnMinusOne, Flush,       ASStmDefaultClose,    ASProcReturnMinusOne,
      ASProcReturnMinusOne, Flush,       ASProcReturnMinusOne, ASProcReturnMinusOne,
      ASProcReturnZero,     "FullTarget"};

  FullTarget() {
    stm = ASStmNewWithProcs(&kProcs, ASStmGetDefaultAllocator(), 0);
    stm->flags = kASStmWritable;
    stm->aux1 = reinterpret_cast<intptr_t>(this);
  }
  ~FullTarget() { ASStmClose(stm); }
};

}  // namespace stream_testing

namespace stream_testing {

// Reads a decoder to its end, asking again (a bounded number of times) while it answers "not
// yet"; returns the bytes and leaves the final flags in *flags.
inline std::string DrainWaiting(ASStm dec, uint32_t* flags) {
  std::string out;
  for (uint32_t waits = 0; waits < 10000000;) {
    const int c = ASStmGetc(dec);
    if (c >= 0) {
      out.push_back(static_cast<char>(c));
    } else if ((dec->flags & (kASStmEOF | kASStmError)) != 0) {
      break;
    } else {
      ++waits;
    }
  }
  *flags = dec->flags;
  return out;
}

}  // namespace stream_testing
