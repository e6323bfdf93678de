/*
 * Runs the buffered stream record through two small test kinds: a reader whose fill procedure
 * copies from a string and a writer whose flush procedure appends to one. Both use a four-byte
 * buffer, so short strings already cross refill and flush boundaries. Their state sits in the
 * record's extra bytes and goes away with the record. The fixture opens both over a counting
 * allocator and checks after each test that no block is live, so a test has to close or free what
 * it opens.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/streams/as_stm_record.h"
#include "support/streams/tests/gap_source.h"

namespace {

// An allocator object over malloc that counts live blocks.
struct CountingAllocator : ASAllocatorObj {
  int live = 0;
  static void* Calloc(ASAllocatorObj* a, ASSize n, ASSize size) {
    ++static_cast<CountingAllocator*>(a)->live;
    return std::calloc(n, size);
  }
  static void Free(ASAllocatorObj* a, void* p) {
    --static_cast<CountingAllocator*>(a)->live;
    std::free(p);
  }
  // Only the calloc and free slots are filled, so the record code has to manage with these two.
  static constexpr ASAllocatorProcs kProcs = {nullptr, Calloc,  Free,    nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr};
  CountingAllocator() { procs = &kProcs; }
};

// Kind-specific state of the test streams, kept in the record's extra bytes.
struct TestState {
  const std::string* source;  // read stream: what fill delivers, four bytes at a time
  size_t at;
  int fills;
  bool failFill;
  std::string* sink;  // write stream: where flush puts the buffer
  bool failFlush;
  // Lies in the same block as the record, so s->base must not be used after the record is freed.
  uint8_t buffer[4];
};

TestState& State(ASStm s) { return *static_cast<TestState*>(ASStmExtra(s)); }

// Refills the buffer and hands its first byte to the caller, so ptr starts at the second byte and
// cnt excludes the first. For "ab" the first call returns 'a' with cnt 1, and the next get takes
// 'b' without a fill.
int ChunkFill(ASStm s) {
  TestState& st = State(s);
  // Returns before counting, so fills shows only the times the source was really asked.
  if (s->flags & (kASStmEOF | kASStmError)) return -1;
  ++st.fills;
  if (st.failFill) return ASStmMarkError(s);
  if (st.at >= st.source->size()) return ASStmMarkEOF(s);
  size_t n = std::min<size_t>(4, st.source->size() - st.at);
  std::memcpy(st.buffer, st.source->data() + st.at, n);
  st.at += n;
  s->base = st.buffer;
  s->ptr = st.buffer + 1;
  s->cnt = static_cast<int32_t>(n) - 1;
  return st.buffer[0];
}

// In a write stream cnt is the room left and ptr - base the bytes waiting. Success empties the
// buffer and restores room for 4; failure leaves the bytes where they are.
int ChunkFlush(ASStm s) {
  TestState& st = State(s);
  if (st.failFlush) return ASStmMarkError(s);
  st.sink->append(reinterpret_cast<char*>(s->base), s->ptr - s->base);
  s->ptr = s->base;
  s->cnt = 4;
  return 0;
}

int ChunkFinish(ASStm s) {
  State(s).sink->append("|end");
  s->flags |= kASStmEOF;
  return 0;
}

const ASStmProcs kReadProcs = stream_testing::TestReadProcs(ChunkFill, "TestChunkRead");

// Initialised by position: the sixth slot is flush and the tenth finish, so a change in the slot
// order of ASStmProcs has to be followed here.
const ASStmProcs kWriteProcs = {ASProcReturnMinusOne, ASStmDefaultFlushBuf,  ASProcReturnZero,
                                ASStmDefaultWrite,    ASProcReturnMinusOne,  ChunkFlush,
                                ASStmDefaultClose,    ASStmDefaultAvailable, ASProcReturnMinusOne,
                                ChunkFinish,          ASProcReturnMinusOne,  ASProcReturnMinusOne,
                                ASProcReturnZero,     "TestChunkWrite"};

class StmRecordTest : public ::testing::Test {
 protected:
  // The stream points at source_, so a second call in one test changes what an earlier stream
  // would read. cnt is still 0 and no buffer is set, which makes the first get call ChunkFill.
  ASStm OpenRead(const std::string& data) {
    source_ = data;
    ASStm s = ASStmNewWithProcs(&kReadProcs, &alloc_, sizeof(TestState));
    EXPECT_NE(s, nullptr);
    State(s).source = &source_;
    s->flags = kASStmReadable;
    return s;
  }
  ASStm OpenWrite() {
    ASStm s = ASStmNewWithProcs(&kWriteProcs, &alloc_, sizeof(TestState));
    State(s).sink = &sink_;
    s->flags = kASStmWritable;
    s->base = s->ptr = State(s).buffer;
    s->cnt = 4;
    return s;
  }
  void TearDown() override { EXPECT_EQ(alloc_.live, 0) << "a stream block was not freed"; }

  CountingAllocator alloc_;
  std::string source_, sink_;
};

TEST_F(StmRecordTest, NewRecordIsZeroedAndOwnsOneBlock) {
  ASStm s = ASStmNewWithProcs(&kReadProcs, &alloc_, 16);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(alloc_.live, 1);
  EXPECT_EQ(s->cnt, 0);
  EXPECT_EQ(s->ptr, nullptr);
  EXPECT_EQ(s->flags, 0u);
  EXPECT_EQ(s->procs, &kReadProcs);
  const uint8_t* extra = static_cast<uint8_t*>(ASStmExtra(s));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(extra[i], 0);
  ASStmFree(s);
  ASStmFree(nullptr);
}

TEST_F(StmRecordTest, ShortReadCountsWholeItemsAndMarksEndOnly) {
  struct Case {
    uint32_t itemSize, count;
    size_t available;
    uint32_t items;
  } kCases[] = {
      {3, 5, 7, 2},   // partial third item is not counted
      {3, 5, 15, 5},  // exact
      {1, 10, 0, 0},  // nothing at all
      {4, 2, 9, 2},   // more data than asked for
      {0, 5, 9, 0},   // no item size
  };
  for (const Case& c : kCases) {
    ASStm s = OpenRead(std::string(c.available, 'x'));
    char buf[64] = {};
    EXPECT_EQ(ASStmRead(buf, c.itemSize, c.count, s), c.items) << c.itemSize << "x" << c.count;
    // The end is marked only when the request wants more than there is: 5 items of 3 use exactly
    // 15 bytes, so no fill gets to see the end.
    if (c.available < size_t{c.itemSize} * c.count) {
      EXPECT_EQ(s->flags & (kASStmEOF | kASStmError), kASStmEOF);
    } else {
      EXPECT_EQ(s->flags & (kASStmEOF | kASStmError), 0u);
    }
    EXPECT_EQ(ASStmClose(s), 0);
  }
}

TEST_F(StmRecordTest, ReadDeliversBytesInOrderAcrossRefills) {
  ASStm s = OpenRead("abcdefghijk");
  char buf[16] = {};
  EXPECT_EQ(ASStmGetc(s), 'a');
  // Takes "bcd" left from the first chunk and "efg" from the second, leaving 'h' buffered.
  EXPECT_EQ(ASStmRead(buf, 1, 6, s), 6u);
  EXPECT_STREQ(buf, "bcdefg");
  EXPECT_EQ(ASStmGetc(s), 'h');
  EXPECT_EQ(ASStmRead(buf, 1, 16, s), 3u);
  EXPECT_EQ(std::string(buf, 3), "ijk");
  EXPECT_EQ(ASStmClose(s), 0);
}

TEST_F(StmRecordTest, HugeItemCountIsCutBeforeMultiplying) {
  ASStm s = OpenRead(std::string(10, 'y'));
  // Only the ten source bytes keep the read inside this buffer; the count asks for far more than
  // 16.
  char buf[16] = {};
  // 2 * 0xFFFFFFFF wraps in 32 bits; the cut count still reports the 5 whole items there are.
  EXPECT_EQ(ASStmRead(buf, 2, 0xFFFFFFFFu, s), 5u);
  EXPECT_EQ(ASStmClose(s), 0);
}

TEST_F(StmRecordTest, EndAndErrorAreStickyAndNothingRaises) {
  ASStm s = OpenRead("ab");
  EXPECT_EQ(ASStmGetc(s), 'a');
  EXPECT_EQ(ASStmGetc(s), 'b');
  EXPECT_EQ(ASStmGetc(s), -1);
  // Two by now: one fill brought "ab", the second found the end.
  int fills = State(s).fills;
  EXPECT_EQ(ASStmGetc(s), -1);
  EXPECT_EQ(State(s).fills, fills) << "source asked again after end of data";
  EXPECT_EQ(s->flags & kASStmError, 0u);
  ASStmClose(s);

  ASStm f = OpenRead("abc");
  State(f).failFill = true;
  char buf[4];
  EXPECT_EQ(ASStmGetc(f), -1);
  EXPECT_EQ(ASStmRead(buf, 1, 3, f), 0u);
  EXPECT_EQ(f->flags & (kASStmEOF | kASStmError), kASStmError);
  EXPECT_EQ(ASStmFlush(f), -1);
  ASStmClose(f);
}

TEST_F(StmRecordTest, UngetRules) {
  ASStm s = OpenRead("xyz");
  EXPECT_EQ(ASStmUnGetc(-1, s), -1);
  EXPECT_EQ(s->cnt, 0);
  // Fresh empty buffer: the byte goes to its start and is read next.
  uint8_t first[4] = {};
  s->base = s->ptr = first;
  EXPECT_EQ(ASStmUnGetc('q', s), 'q');
  EXPECT_EQ(first[0], 'q');
  EXPECT_EQ(ASStmGetc(s), 'q');
  // At the buffer start with bytes still unread there is no room: refused.
  s->ptr = s->base;
  s->cnt = 2;
  EXPECT_EQ(ASStmUnGetc('r', s), -1);
  // Empty again, so the next get calls ChunkFill, which moves base back to the record's own
  // buffer.
  s->cnt = 0;
  EXPECT_EQ(ASStmGetc(s), 'x');
  EXPECT_EQ(ASStmUnGetc('x', s), 'x');
  EXPECT_EQ(ASStmGetc(s), 'x');
  // After end of data an accepted unget clears the end flag.
  char rest[2];
  EXPECT_EQ(ASStmRead(rest, 1, 5, s), 2u);
  EXPECT_NE(s->flags & kASStmEOF, 0u);
  EXPECT_EQ(ASStmUnGetc('z', s), 'z');
  EXPECT_EQ(s->flags & kASStmEOF, 0u);
  EXPECT_EQ(ASStmGetc(s), 'z');
  ASStmClose(s);
}

TEST_F(StmRecordTest, UngetOfTheSameByteNeverWritesTheBuffer) {
  long page = sysconf(_SC_PAGESIZE);
  void* mem = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  std::memcpy(mem, "read-only", 9);
  ASSERT_EQ(mprotect(mem, page, PROT_READ), 0);
  ASStm s = OpenRead("");
  // The buffer is set by hand, so the gets below read the protected page and no fill takes place.
  s->base = s->ptr = static_cast<uint8_t*>(mem);
  s->cnt = 9;
  EXPECT_EQ(ASStmGetc(s), 'r');
  EXPECT_EQ(ASStmUnGetc('r', s), 'r');  // would fault if it stored the byte
  EXPECT_EQ(ASStmGetc(s), 'r');
  ASStmFree(s);
  munmap(mem, page);
}

TEST_F(StmRecordTest, FlushOfReadStreamConsumesToTheEnd) {
  ASStm s = OpenRead("0123456789abcdef!");
  EXPECT_EQ(ASStmGetc(s), '0');
  EXPECT_EQ(ASStmFlush(s), 0);
  EXPECT_EQ(State(s).at, source_.size());
  EXPECT_EQ(ASStmGetc(s), -1);
  ASStmClose(s);
}

TEST_F(StmRecordTest, WriteThroughSmallBufferAndFlushLeavesEmptyBuffer) {
  ASStm s = OpenWrite();
  EXPECT_EQ(ASStmPutByte('A', s), 'A');
  EXPECT_EQ(ASStmPutByte(0x1C2, s), 0xC2) << "bytes are taken modulo 256";
  // Eleven bytes in all go through room for four, so at least two flushes happen before the
  // explicit one, which delivers the rest.
  EXPECT_EQ(ASStmWrite("bcdefghij", 3, 3, s), 3u);
  EXPECT_EQ(ASStmFlush(s), 0);
  // The literal is split because 'b' is a hex digit: written together, the escape would run on
  // into "bcdef".
  EXPECT_EQ(sink_, std::string("A\xC2") + "bcdefghij");
  EXPECT_EQ(s->ptr, s->base);
  EXPECT_EQ(s->cnt, 4);
  EXPECT_EQ(ASStmClose(s), 0);
  EXPECT_EQ(sink_, std::string("A\xC2") + "bcdefghij|end") << "no dummy byte written";
}

TEST_F(StmRecordTest, FailingFlushReportsWholeItemsAndError) {
  ASStm s = OpenWrite();
  State(s).failFlush = true;
  // Four bytes fit in the buffer; the fifth needs a flush that fails: one whole item of 4.
  EXPECT_EQ(ASStmWrite("abcdefgh", 4, 2, s), 1u);
  EXPECT_NE(s->flags & kASStmError, 0u);
  EXPECT_EQ(ASStmPutByte('x', s), -1);
  EXPECT_EQ(ASStmFlush(s), -1);
  // Close reports the failure but still has to free the block, or TearDown complains.
  EXPECT_EQ(ASStmClose(s), -1);
}

TEST_F(StmRecordTest, CloseOfWriteStreamFlushesThenFinishes) {
  ASStm s = OpenWrite();
  ASStmWrite("xy", 1, 2, s);
  EXPECT_EQ(ASStmClose(s), 0);
  EXPECT_EQ(sink_, "xy|end");
}

TEST(StmRecordClosed, ClosedTableAnswersFailure) {
  // Lives on the stack, so it must not be freed as a stream; cnt is 0, which sends the get to the
  // table.
  _t_ASStmRec rec{};
  rec.procs = &kASStmClosedProcs;
  char buf[4];
  EXPECT_STREQ(kASStmClosedProcs.name, "Closed");
  EXPECT_EQ(ASStmGetc(&rec), -1);
  EXPECT_EQ(ASStmRead(buf, 1, 4, &rec), 0u);
  EXPECT_EQ(ASStmWrite(buf, 1, 4, &rec), 0u);
  EXPECT_EQ(ASStmFlush(&rec), -1);
  EXPECT_EQ(ASStmTell(&rec), -1);
  EXPECT_EQ(ASStmSeek(&rec, 0, kASStmSeekStart), -1);
  EXPECT_EQ(rec.procs->directAccess(&rec, 0, 1), nullptr);
  EXPECT_EQ(ASStmAvailable(&rec), -1);
}

}  // namespace

namespace {

TEST(StmRecordLayout, HeaderKeepsItsFieldOrderWithNativeWidths) {
  // Seven fields; the pointer-holding ones are native words on LP64.
  EXPECT_LT(offsetof(_t_ASStmRec, cnt), offsetof(_t_ASStmRec, ptr));
  EXPECT_LT(offsetof(_t_ASStmRec, ptr), offsetof(_t_ASStmRec, base));
  EXPECT_LT(offsetof(_t_ASStmRec, base), offsetof(_t_ASStmRec, flags));
  EXPECT_LT(offsetof(_t_ASStmRec, flags), offsetof(_t_ASStmRec, procs));
  EXPECT_LT(offsetof(_t_ASStmRec, procs), offsetof(_t_ASStmRec, aux1));
  EXPECT_LT(offsetof(_t_ASStmRec, aux1), offsetof(_t_ASStmRec, aux2));
  // Seven words, 56 bytes with 8-byte pointers: a narrower cnt or flags is padded up to the
  // alignment of the pointer after it.
  EXPECT_EQ(sizeof(_t_ASStmRec), 7 * sizeof(void*));
  // One pointer per slot, the name included. A new slot fails here and may also shift the tables
  // filled by position.
  EXPECT_EQ(sizeof(ASStmProcs), 14 * sizeof(void*));
}

}  // namespace
