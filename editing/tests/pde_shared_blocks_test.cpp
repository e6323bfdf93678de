// Shared byte blocks and the sized copy.
#include <gtest/gtest.h>

#include <cstring>

#include "editing/tests/editing_env.h"

namespace {

using editing_test::EditingTest;

TEST_F(EditingTest, EqualBytesShareOneCountedBlock) {
  const char record[] = "graphic state record";
  char copy[sizeof record];
  std::memcpy(copy, record, sizeof record);
  void* a = PDESharedBlockAcquire(record, sizeof record);
  void* b = PDESharedBlockAcquire(copy, sizeof copy);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, static_cast<const void*>(record));
  EXPECT_EQ(std::memcmp(a, record, sizeof record), 0);
  EXPECT_EQ(PDESharedBlockCount(), 1);
  ASInt32 seen = 0;
  PDESharedBlocksEnum(
      [](void*, ASInt32 refCount, ASUns32 length, void* data) -> ASBool {
        *static_cast<ASInt32*>(data) = refCount * 1000 + static_cast<ASInt32>(length);
        return 1;
      },
      &seen);
  EXPECT_EQ(seen, 2000 + static_cast<ASInt32>(sizeof record));
  // Bytes that match no block change nothing, nor does a shorter prefix of the block.
  PDESharedBlockRelease("other bytes", 11);
  PDESharedBlockRelease(record, sizeof record - 1);
  EXPECT_EQ(PDESharedBlockCount(), 1);
  PDESharedBlockRelease(record, sizeof record);
  EXPECT_EQ(PDESharedBlockCount(), 1);
  PDESharedBlockRelease(a, sizeof record);  // the holder's own pointer works as well
  EXPECT_EQ(PDESharedBlockCount(), 0);
}

TEST_F(EditingTest, OddLastByteIsNotHashedButCompared) {
  const unsigned char one[5] = {1, 2, 3, 4, 5};
  const unsigned char two[5] = {1, 2, 3, 4, 6};
  void* a = PDESharedBlockAcquire(one, 5);
  void* b = PDESharedBlockAcquire(two, 5);
  EXPECT_NE(a, b);
  EXPECT_EQ(PDESharedBlockCount(), 2);
  // Zeros stand for a null source and match a block of zeros.
  const unsigned char zeros[6] = {};
  void* z = PDESharedBlockAcquire(nullptr, 6);
  EXPECT_EQ(PDESharedBlockAcquire(zeros, 6), z);
  PDESharedBlockRelease(one, 5);
  PDESharedBlockRelease(two, 5);
  PDESharedBlockRelease(zeros, 6);
  PDESharedBlockRelease(z, 6);
  EXPECT_EQ(PDESharedBlockCount(), 0);
}

// Blocks still held when the layer ends are freed with it (the fixture's heap check sees them).
TEST_F(EditingTest, HeldBlocksGoWithTheLayer) {
  PDESharedBlockAcquire("left", 4);
  EXPECT_EQ(PDESharedBlockCount(), 1);
}

TEST(PDECopySizedTest, PrefixZeroFillAndNullSource) {
  struct Case {
    ASUns32 destinationLength;
    bool nullSource;
    ASUns32 sourceLength;
    const char* expected;  // the destination's 6 bytes, '.' for zero, '#' untouched
  };
  const Case cases[] = {
      {6, false, 3, "abc..."},  // a shorter record is zero-extended
      {3, false, 6, "abc###"},  // a longer one is cut
      {6, true, 6, "......"},   // a null source gives zeros
      {0, false, 6, "######"},  // nothing to copy into
  };
  for (const Case& c : cases) {
    char destination[6];
    std::memset(destination, '#', sizeof destination);
    PDECopySized(destination, c.destinationLength, c.nullSource ? nullptr : "abcdef",
                 c.sourceLength);
    std::string got(destination, sizeof destination);
    for (char& ch : got)
      if (ch == 0) ch = '.';
    EXPECT_EQ(got, c.expected) << c.destinationLength << " " << c.sourceLength;
  }
  PDECopySized(nullptr, 6, "abcdef", 6);  // a null destination is ignored
}

}  // namespace
