// Text-showing records: the chunk cursor of a run, the chunk copies that outlive their run,
// glyph-run matrices, record offsets and holder copies, and the fixed-point scratch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame/binder/tests/binder_env.h"
#include "imaging/text/ie_text_records.h"
#include "support/core/as_errors.h"

namespace {

// Shared by the whole process, so a test that reads it sets it to 0 first.
int gArgsDestroyed = 0;
// Deleting one through a pointer to IETextArgs still reaches this destructor, because the base's
// is virtual; that is how the count shows when a run dies.
struct CountedArgs : IETextArgs {
  ~CountedArgs() override { ++gArgsDestroyed; }
};

TEST(TextArgsChunks, CursorOperations) {
  ThreadEnv env;
  IETextArgs args;
  args.ResetChunks(0);
  EXPECT_TRUE(args.IsDone());
  EXPECT_EQ(args.ChunkLength(), 0);

  struct Case {
    int32_t start, end;
    int32_t length;
    bool done;
  } cases[] = {{0, 10, 10, false}, {4, 4, 0, true}, {-1, 10, 0, true},
               {10, 10, 0, true},  {3, 0, 0, true}, {9, 10, 1, false}};
  // The fields are written directly to reach states the cursor calls need not produce. A negative
  // start counts as done with length 0, not 11 for -1 to 10, and an end before the start also
  // gives 0, not -3.
  for (const Case& c : cases) {
    args.codeCount = 10;
    args.chunkStart = c.start;
    args.chunkEnd = c.end;
    EXPECT_EQ(args.ChunkLength(), c.length) << c.start << " " << c.end;
    EXPECT_EQ(args.IsDone(), c.done) << c.start << " " << c.end;
  }

  args.chunkStart = 0;
  args.ResetChunks(10);
  EXPECT_TRUE(args.AtFirstChunk());
  // The argument counts codes held back from the end, not codes taken: 10 - 4 = 6, so this chunk
  // covers codes 0 to 5 and four remain.
  EXPECT_EQ(args.SetChunkEnd(4), 6);
  EXPECT_EQ(args.ChunkLength(), 6);
  // The next chunk begins where the last one ended and takes the whole remainder, 6 to 10, until
  // SetChunkEnd shortens it.
  args.NextChunk();
  EXPECT_EQ(args.chunkStart, 6);
  EXPECT_EQ(args.chunkEnd, 10);
  EXPECT_FALSE(args.AtFirstChunk());
  // With no array set the answer must be null itself, not null advanced by chunkStart.
  EXPECT_EQ(args.ChunkCodes(), nullptr);
  EXPECT_EQ(args.ChunkAdvances(), nullptr);
  const uint8_t codes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  args.codes = codes;
  EXPECT_EQ(args.ChunkCodes(), codes + 6);
  args.NextChunk();
  EXPECT_TRUE(args.IsDone());
}

TEST(GlyphRunMatrix, SkewAndWritingMode) {
  struct Case {
    ASRealMatrix m;
    float skew;
    int32_t vertical;
    float want[6];
  } cases[] = {
      {{1, 0, 0, 1, 0, 0}, 0, 0, {1, 0, 0, -1, 0, 0}},
      {{1, 0, 0, 1, 0, 0}, 0.25f, 0, {1, 0, 0.25f, -1, 0, 0}},
      {{1, 0, 0, 1, 0, 0}, 0.25f, 1, {1, 0.25f, 0, -1, 0, 0}},
      {{2, 0, 0, 3, 5, 7}, 0.5f, 0, {2, 0, 1, -3, 5, 7}},
      {{2, 0, 0, 3, 5, 7}, 0, 1, {2, 0, 0, -3, 5, 7}},
  };
  for (const Case& c : cases) {
    IEGlyphRun run;
    // Set before the matrix call, which uses it to choose where the skew lands: in c for
    // horizontal text, in b for vertical.
    run.vertical = c.vertical;
    // The d entry is negated, and the skew is scaled by a: with a = 2, d = 3 and skew 0.5, c
    // becomes 1 and d becomes -3.
    IEGlyphRunSetMatrix(&run, c.m, c.skew);
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(run.matrix[i], c.want[i]) << c.skew << " " << i;
  }
}

TEST(GlyphRunOffset, MovesWholeRecordsOnly) {
  // A 40-byte block (three records and four trailing bytes) inside a larger buffer.
  std::vector<uint8_t> buffer(64);
  // A distinct nonzero value in each byte makes a stray write show up.
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(0xA0 + i);
  for (int r = 0; r < 3; ++r) {
    const IEGlyphRecord record{static_cast<uint32_t>(r + 1), 10.0f * r, 20.0f * r};
    std::memcpy(buffer.data() + 12 * r, &record, sizeof record);
  }
  const std::vector<uint8_t> before = buffer;
  IEGlyphRunOffsetBlock(buffer.data(), 40, 1, 2);
  for (int r = 0; r < 3; ++r) {
    IEGlyphRecord record;
    std::memcpy(&record, buffer.data() + 12 * r, sizeof record);
    EXPECT_EQ(record.glyph, static_cast<uint32_t>(r + 1));
    EXPECT_FLOAT_EQ(record.h, 10.0f * r + 1);
    EXPECT_FLOAT_EQ(record.v, 20.0f * r + 2);
  }
  // Bytes 36 to 39 lie inside the block but are too few for a record; those from 40 on lie past
  // its end. Neither may change.
  for (size_t i = 36; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], before[i]) << i;
}

TEST(TextRecordSizes, LP64Layouts) {
  // The 12-byte stride used on raw glyph buffers depends on this size having no padding.
  EXPECT_EQ(sizeof(IEGlyphRecord), 12u);
  // Pointers at native width: the records are sized by the compiler, not by the 32-bit layout.
  EXPECT_GE(sizeof(IETextArgs), 3 * sizeof(int32_t) + 5 * sizeof(void*));
  EXPECT_EQ(sizeof(ASFixedPoint), 8u);
}

TEST(TextInstance, CopiesItsChunkAndLetsTheRunGo) {
  ThreadEnv env;
  gArgsDestroyed = 0;
  const uint8_t codes[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  {
    SmartPointer<IETextInstance> instance;
    {
      SmartPointer<IETextArgs> args(new CountedArgs());
      args->codes = codes;
      // Two floats belong to each code, at 2i and 2i + 1, so codes 4 and 5 own the values 8 to 11.
      args->advances = static_cast<float*>(ASMallocOrRaise(6 * 2 * sizeof(float)));
      for (int i = 0; i < 12; ++i) args->advances[i] = static_cast<float>(i);
      args->ResetChunks(6);
      args->SetChunkEnd(2);
      // Holding back 2 of 6 made the first chunk 0 to 4; this step moves to "ef", so a copy taken
      // from the start of the run would be caught.
      args->NextChunk();
      instance = SmartPointer<IETextInstance>(new IETextInstance(args));
      // The instance takes no share in the run, so leaving this scope destroys it.
      EXPECT_EQ(args.shares(), 1);
    }
    // The run's buffers go with its last pointer; the instance keeps copies of its chunk.
    EXPECT_EQ(gArgsDestroyed, 1);
    ASSERT_EQ(instance->codeCount, 2);
    EXPECT_EQ(std::memcmp(instance->codes, "ef", 2), 0);
    ASSERT_NE(instance->advances, nullptr);
    const float expected[4] = {8, 9, 10, 11};
    EXPECT_EQ(std::memcmp(instance->advances, expected, sizeof expected), 0);
  }

  // A run without codes gives zero bytes; without advances, none.
  SmartPointer<IETextArgs> bare(new IETextArgs());
  // Three codes are claimed while the codes pointer stays null.
  bare->ResetChunks(3);
  IETextInstance zeros(bare);
  ASSERT_EQ(zeros.codeCount, 3);
  EXPECT_EQ(std::memcmp(zeros.codes, "\0\0\0", 3), 0);
  EXPECT_EQ(zeros.advances, nullptr);
}

// The process tier refuses one size (with room for a block header), so only the instance's copy
// fails.
constexpr ASSize kRefusedSize = 70001;
void* RefusingAlloc(void*, ASSize size) {
  return size >= kRefusedSize && size < kRefusedSize + 256 ? nullptr : std::malloc(size);
}
void PlainFree(void*, void* block) { std::free(block); }

TEST(TextInstance, AFailedCopyClaimsNoCodes) {
  ThreadEnv env;
  // Starts nonzero so that the 0 checked below must have been written by the call.
  ASErrorCode result = 1;
  ASProcessMemSetProcs(RefusingAlloc, nullptr, PlainFree, nullptr, nullptr, &result);
  ASSERT_EQ(result, 0u);
  {
    // The inner scope destroys the instance while these allocation procs are still installed.
    IETextInstance instance(static_cast<int32_t>(kRefusedSize), nullptr, nullptr, nullptr);
    // The count must drop to 0 along with the null pointer, or a reader would walk 70001 codes
    // that don't exist.
    EXPECT_EQ(instance.codeCount, 0);
    EXPECT_EQ(instance.codes, nullptr);
  }
  // The procs are process-wide and would otherwise stay in force for later tests.
  ASProcessMemResetProcs();
}

TEST(FixedPointArray, RefusesHugeCounts) {
  ThreadEnv env;
  // At 8 bytes an element, 2^29 elements need 2^32 bytes, which wraps to 0 in 32 bits; the count
  // must be refused rather than given a tiny block.
  EXPECT_EQ(RaisedBy([] { dynamicArray<ASFixedPoint> a(1u << 29); }), kASErrNoMemory);
  EXPECT_EQ(RaisedBy([] { dynamicArray<ASFixedPoint> a(0xFFFFFFFFu); }), kASErrNoMemory);
  ASErrorCode code = RaisedBy([] {
    dynamicArray<ASFixedPoint> a(16);
    EXPECT_EQ(a.count, 16u);
    a.elements[15] = ASFixedPoint{1, 2};
  });
  EXPECT_EQ(code, 0u);
}

class GlyphRunHolders : public BinderTest {};

TEST_F(GlyphRunHolders, CopyAddsReferencesAndReleasesLeaveNothing) {
  IEGlyphRun source;
  IEGlyphRunInit(&source);
  source.vertical = 1;
  source.glyphCount = 3;
  // Placement new drops whatever the holder had without releasing it, so it comes straight after
  // the init. The 9 asks for four-byte units: 36 bytes, or three glyph records.
  new (&source.glyphs) CTesselSharedBuffer(IESharedBufferNew(9));
  new (&source.unicode) CTesselSharedBuffer(IESharedBufferNew(2));
  ASSERT_NE(source.glyphs.Get(), nullptr);
  ASSERT_EQ(source.glyphs.Size(), 36u);
  {
    IEGlyphRun copy;
    IEGlyphRunCopy(&copy, source);
    // Equal pointers show that the copy shares the buffers rather than cloning them.
    EXPECT_EQ(copy.glyphs.Get(), source.glyphs.Get());
    EXPECT_EQ(copy.glyphs.Data(), source.glyphs.Data());
    EXPECT_EQ(copy.unicode.Get(), source.unicode.Get());
    EXPECT_EQ(copy.unicodeMap.Get(), nullptr);
    EXPECT_EQ(copy.vertical, 1);
    EXPECT_EQ(copy.glyphCount, 3);
    // The source goes first, so the checks after it rest on the copy's own references.
    IEGlyphRunRelease(&source);
    // The copy's references keep the buffers.
    EXPECT_EQ(copy.glyphs.Size(), 36u);
    IEGlyphRunRelease(&copy);
  }
  // A reference added but not dropped by either release would leave a buffer counted here.
  EXPECT_EQ(TesselAudit().sharedBuffers, 0);
}

}  // namespace
