// Code readers, block arrays, shared converter release and CMap code tokens.
#include "support/cmapcodes/cmap_codes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/core/tests/thread_env.h"

namespace {

// Checks the code readers, converter release, token codes and block arrays, mostly through their
// procedure tables. Where ownership matters, a counting allocator object shows how many converters
// have come back. Failed allocations are driven by process memory procedures that refuse on
// demand. The callbacks are plain function pointers, so the sink log and the refusal switch reach
// them through globals that each test sets and resets itself.
class CMapCodesTest : public SupportThreadTest {};

TEST_F(CMapCodesTest, TwoByteReaderReadsWholeCodesOnly) {
  ASSharedConverter* converter = ASSharedConverterNew(nullptr, 7, 1);
  ASSERT_NE(converter, nullptr);
  ASCodeReader* reader = &converter->base;
  EXPECT_EQ(reader->procs->bytesPerCode(), 2);
  // Three bytes make one whole code and one byte over, which covers both outcomes of each read.
  const ASUns8 bytes[] = {0x01, 0x02, 0x03};
  const ASUns8* cursor = bytes;
  ASInt32 remaining = 3;
  ASCodeInfo info{};
  EXPECT_TRUE(reader->procs->codeInfo(reader, &cursor, &remaining, nullptr, &info));
  EXPECT_EQ(info.code, 0x0102u);
  EXPECT_EQ(info.codeLength, 2);
  EXPECT_EQ(info.flag, 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(info.value), 0x0102u);
  EXPECT_EQ(info.valueLength, 2u);
  EXPECT_EQ(info.valueKind, kASCodeValueCode);
  EXPECT_EQ(remaining, 1);
  EXPECT_EQ(cursor, bytes + 2);

  // Only 0x03 is left. The call still answers true, but the info is reset to an empty code and the
  // cursor stays put.
  EXPECT_TRUE(reader->procs->codeInfo(reader, &cursor, &remaining, nullptr, &info));
  EXPECT_EQ(info.code, 0u);
  EXPECT_EQ(info.codeLength, 0);
  EXPECT_EQ(info.value, nullptr);
  EXPECT_EQ(info.valueLength, 0u);
  EXPECT_EQ(info.valueKind, kASCodeValueCode);
  EXPECT_EQ(remaining, 1);
  EXPECT_EQ(cursor, bytes + 2);
  EXPECT_EQ(reader->procs->readCode(reader, &cursor, &remaining), 0u);
  EXPECT_EQ(remaining, 1);

  // copyCode: too small an output copies nothing, yet answers two bytes per code.
  cursor = bytes;
  remaining = 3;
  // The filler value shows whether the reader wrote to the output at all.
  ASUns8 out[2] = {0xEE, 0xEE};
  ASInt32 status = -1;
  EXPECT_EQ(reader->procs->copyCode(reader, &cursor, &remaining, out, 1, &status), 2);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(remaining, 3);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(reader->procs->copyCode(reader, &cursor, &remaining, out, 2, &status), 2);
  EXPECT_EQ(out[0], 0x01);
  EXPECT_EQ(out[1], 0x02);
  EXPECT_EQ(remaining, 1);
  // Codes may start at any offset: from the second byte, 0x02 0x03 reads as 0x0203.
  cursor = bytes + 1;
  remaining = 2;
  EXPECT_EQ(reader->procs->readCode(reader, &cursor, &remaining), 0x0203u);
  reader->procs->release(reader);  // uncached: back to its allocator
}

TEST_F(CMapCodesTest, OneByteReaderNamesEachCode) {
  const char* names[256] = {};
  names[0x41] = "A";
  // Deliberately not the letter B, so a match proves that the value comes from the table and not
  // from the byte.
  names[0x42] = "space";
  ASOneByteCodeReader* named = ASOneByteCodeReaderNew(names);
  ASOneByteCodeReader* bare = ASOneByteCodeReaderNew(nullptr);
  ASSERT_NE(named, nullptr);
  ASSERT_NE(bare, nullptr);
  const ASUns8 bytes[] = {0x42, 0x43};
  // The same bytes go through both readers: a missing table changes the value fields only, never
  // the code or its length.
  for (ASOneByteCodeReader* r : {named, bare}) {
    const ASUns8* cursor = bytes;
    ASInt32 remaining = 2;
    ASCodeInfo info{};
    EXPECT_TRUE(r->base.procs->codeInfo(&r->base, &cursor, &remaining, nullptr, &info));
    EXPECT_EQ(info.code, 0x42u);
    EXPECT_EQ(info.codeLength, 1);
    EXPECT_EQ(info.valueKind, kASCodeValueName);
    if (r == named) {
      EXPECT_STREQ(static_cast<const char*>(info.value), "space");
      EXPECT_EQ(info.valueLength, 5u);
    } else {
      EXPECT_EQ(info.value, nullptr);
      EXPECT_EQ(info.valueLength, 0u);
    }
    // 0x43 has no entry in the table, which does not matter here because readCode never looks at
    // names.
    EXPECT_EQ(r->base.procs->readCode(&r->base, &cursor, &remaining), 0x43u);
    EXPECT_EQ(remaining, 0);
    EXPECT_EQ(r->base.procs->bytesPerCode(), 1);
    // Frees the reader alone; the name table is borrowed and lives on this test's stack.
    r->base.procs->release(&r->base);
  }
}

CosToken HexToken(const std::string& bytes) {
  CosToken token;
  token.kind = kCosTokenString;
  token.flags = kCosTokenHex;
  // The length is passed along, so the bytes need no terminating zero.
  token.SetText(bytes.data(), static_cast<ASUns32>(bytes.size()));
  return token;
}

struct SinkLog {
  std::vector<std::string> calls;
};
// The sink lambdas must convert to plain function pointers and so cannot capture; they find the
// log here.
SinkLog* gSink = nullptr;

TEST_F(CMapCodesTest, TokenCodesAndTheirEmission) {
  const struct {
    std::string bytes;
    ASUns32 code;
  } codes[] = {{"\x0A", 0x0A}, {"\x0A\x0B\x0C", 0x0A0B0C}, {"\xFF\xFF\xFF\xFF", 0xFFFFFFFF}};
  for (const auto& c : codes) EXPECT_EQ(ASCMapTokenCode(HexToken(c.bytes)), c.code) << c.code;
  // Lengths 0 and 5, just outside either end of the accepted range of 1 to 4.
  for (const std::string& bad : {std::string(), std::string("12345")}) {
    EXPECT_EQ(RaisedBy([&] { ASCMapTokenCode(HexToken(bad)); }), 0x2003003Cu) << bad.size();
  }

  SinkLog log;
  gSink = &log;
  ASCMapCodeSink sink{
      nullptr,
      [](void* a, void* a2, void* p, const char* bytes, ASUns32 length, ASInt32 kind) {
        // The suffix " a" means that both leading arguments were the same pointer, " p" that p was
        // not null.
        gSink->calls.push_back("bytes " + std::string(bytes, length) + " " + std::to_string(kind) +
                               (a == a2 ? " a" : "") + (p ? " p" : ""));
      },
      [](void* a, void* a2, void* p, ASUns32 value, ASUns32 length, ASInt32 kind) {
        gSink->calls.push_back("number " + std::to_string(value) + " " + std::to_string(length) +
                               " " + std::to_string(kind) + (a == a2 ? " a" : "") +
                               (p ? " p" : ""));
      }};
  int a = 0;
  int p = 0;
  // Five bytes are one too many for a number, so they arrive as text with kind 5.
  ASCMapEmitCode(HexToken("abcde"), &a, &sink, &p);
  // 0x01 0x02 is 1 * 256 + 2 = 258, passed with its length of 2.
  ASCMapEmitCode(HexToken("\x01\x02"), &a, &sink, &p);
  // The raise comes before the number slot is called, so the log below has two entries and not
  // three.
  EXPECT_EQ(RaisedBy([&] { ASCMapEmitCode(HexToken(""), &a, &sink, &p); }), 0x2003003Cu);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"bytes abcde 5 a p", "number 258 2 0 a p"}));
  // The log is a local, so the global must not outlive it.
  gSink = nullptr;
}

// Counts what shared converters give back to their allocator object.
struct CountingAllocator {
  // Must stay the first member, since CountingFree casts the allocator object back to this struct.
  ASAllocatorObj obj;
  int frees;
};
ASAllocatorProcs gCountingProcs = {};
void* CountingCalloc(ASAllocatorObj*, ASSize count, ASSize size) {
  return std::calloc(count, size);
}
void CountingFree(ASAllocatorObj* obj, void* block) {
  ++reinterpret_cast<CountingAllocator*>(obj)->frees;
  std::free(block);
}

TEST_F(CMapCodesTest, SharedConvertersLeaveThroughTheCacheOrTheirAllocator) {
  // Creating and freeing a converter uses just these two procedures; the others stay null.
  gCountingProcs.calloc = CountingCalloc;
  gCountingProcs.free = CountingFree;
  CountingAllocator alloc{{&gCountingProcs}, 0};

  ASSharedConverter* uncached = ASSharedConverterNew(&alloc.obj, 1, 1);
  // A second reference is taken by hand, so the first release only brings the count from 2 to 1
  // and frees nothing.
  ++uncached->refCount;
  uncached->base.procs->release(&uncached->base);
  EXPECT_EQ(alloc.frees, 0);
  uncached->base.procs->release(&uncached->base);
  EXPECT_EQ(alloc.frees, 1);

  ASSharedConverter* cached = ASSharedConverterNew(&alloc.obj, 2, 0);
  ASSharedConverter* kept = ASSharedConverterNew(&alloc.obj, 3, 0);
  ASSharedConverter* held = ASSharedConverterNew(&alloc.obj, 4, 0);
  ASCMapConverterCacheAdd(cached);
  ASCMapConverterCacheAdd(kept);
  ASCMapConverterCacheAdd(held);
  // Leaves one converter with two references, to show that teardown does not wait for the count to
  // drop.
  ++held->refCount;
  EXPECT_EQ(ASCMapConverterCacheCount(), 3);
  cached->base.procs->release(&cached->base);  // last reference: out of the cache, freed
  EXPECT_EQ(ASCMapConverterCacheCount(), 2);
  // One uncached and one cached converter so far.
  EXPECT_EQ(alloc.frees, 2);

  char* name = static_cast<char*>(ASMallocOrRaise(5));
  // Four characters and the terminating zero.
  std::memcpy(name, "H-KS", 5);
  ASCMapConverterNameAdd(name);
  ASCMapConverterCacheTeardown();  // frees the rest, whatever their counts
  // The two earlier frees plus kept and held.
  EXPECT_EQ(alloc.frees, 4);
  EXPECT_EQ(ASCMapConverterCacheCount(), 0);
  // With no cache left, a second teardown returns at once.
  ASCMapConverterCacheTeardown();
}

TEST_F(CMapCodesTest, BlockArraySlots) {
  ASBlockArray* array = ASBlockArrayNew();
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->procs->init(array, 3), 0);
  // The slot is in range but unfilled.
  EXPECT_EQ(array->procs->get(array, 1), nullptr);
  void* block = array->procs->alloc(array, 16, 1);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(array->procs->get(array, 1), block);
  EXPECT_EQ(array->procs->alloc(array, 16, 3), nullptr);  // outside the table
  EXPECT_EQ(array->procs->get(array, -1), nullptr);
  // The refusal has already dropped the old table, and the next init starts afresh on the same
  // array.
  EXPECT_EQ(array->procs->init(array, -1), 2);
  EXPECT_EQ(array->procs->init(array, 2), 0);
  array->procs->alloc(array, 8, 0);
  // Freeing the array releases the struct that holds this pointer, so it is saved for the call
  // with null.
  const ASBlockArrayProcs* procs = array->procs;
  procs->free(array);
  procs->free(nullptr);
}

// With the thread heap off, every block comes from the process procedures, which refuse on demand.
bool gRefuse = false;
void* MaybeRefuse(void*, ASSize size) { return gRefuse ? nullptr : std::malloc(size); }
void PlainFree(void*, void* block) { std::free(block); }

TEST(CMapBlockArrayMemory, RefusedTableReportsTwo) {
  // Starts as nonzero, so the check fails if the call never writes a result.
  ASErrorCode result = 1;
  ASProcessMemSetProcs(MaybeRefuse, nullptr, PlainFree, nullptr, nullptr, &result);
  ASSERT_EQ(result, 0u);
  {
    // The inner scope ends this environment before the process procedures are reset.
    ThreadEnv env(true, 0, false);
    ASBlockArray* array = ASBlockArrayNew();
    ASSERT_NE(array, nullptr);
    // Set only once the array itself exists, so it is the table that gets refused.
    gRefuse = true;
    EXPECT_EQ(array->procs->init(array, 4), 2);
    EXPECT_EQ(array->procs->get(array, 0), nullptr);
    gRefuse = false;
    EXPECT_EQ(array->procs->init(array, 4), 0);
    // Now the table exists and only the block is refused.
    gRefuse = true;
    EXPECT_EQ(array->procs->alloc(array, 32, 2), nullptr);  // the slot stays null
    gRefuse = false;
    EXPECT_EQ(array->procs->get(array, 2), nullptr);
    array->procs->free(array);
  }
  ASProcessMemResetProcs();
}

}  // namespace
