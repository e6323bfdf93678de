// The font index cache: index rules, block sharing, the text form and damaged files.
#include "support/fontcache/font_index_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/binder/tests/binder_env.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_proc.h"
#include "testing/string_sink.h"
#include "testing/test_support.h"

using Tessel_NT_MT::CTesselStringAtom;

namespace {

// Exercises the index rules, block sharing, the text form and file loading, through the public
// functions and by looking into the cache's tables. Add wraps bytes in a shared buffer and files
// them under a name and type. Written and ReadInto turn a cache into a string and back, so that
// results compare byte for byte and damaged text can be fed in by hand. The fixture creates the
// thread's cache for each test and destroys it before the binder environment it was built in.
TesselSharedBuff NewBuffer(const std::string& bytes) {
  // malloc(0) may return null, so an empty string still asks for one byte.
  void* data = std::malloc(bytes.size() ? bytes.size() : 1);
  std::memcpy(data, bytes.data(), bytes.size());
  return TesselSharedBuffNew(bytes.size(), data, &std::free, 0);
}

std::string Written(const FontIndexCache& cache) {
  std::string out;
  ASStm stm = lark_testing::OpenStringSink(&out);
  EXPECT_EQ(RaisedBy([&] { FontIndexCacheWrite(cache, stm); }), 0u);
  ASStmClose(stm);
  return out;
}

ASBool ReadInto(FontIndexCache& cache, const std::string& text) {
  // The length is passed because the text contains 0x00 separators, where a C string would end.
  ASStm stm = ASMemStmOpenRead(text.data(), static_cast<int32_t>(text.size()));
  ASBool ok = 0;
  // Damaged input has to be reported by the return value, so a raise fails the test even when the
  // read was expected to fail.
  EXPECT_EQ(RaisedBy([&] { ok = FontIndexCacheRead(cache, stm); }), 0u);
  ASStmClose(stm);
  return ok;
}

class FontIndexCacheTest : public BinderTest {
 protected:
  void SetUp() override {
    BinderTest::SetUp();
    ASSERT_EQ(RaisedBy([&] { cache_ = FontIndexCacheCreate(); }), 0u);
  }
  void TearDown() override {
    FontIndexCacheDestroy();
    BinderTest::TearDown();
  }
  void Add(const char* name, ASInt32 type, const std::string& bytes, ASUns8 flag = 0) {
    // This holder drops its own reference on return; the cache keeps the block alive through a
    // reference it added.
    CTesselSharedBuffer block(NewBuffer(bytes));
    ASSERT_EQ(RaisedBy([&] { FontIndexCacheAdd(CTesselStringAtom(name), type, block, flag); }), 0u);
  }
  FontIndexCache* cache_ = nullptr;
};

TEST_F(FontIndexCacheTest, AnyTypeFindsTheSmallestTypeAndAMissingTypeNothing) {
  // Type 7 goes in before type 2, so finding 2 shows the ordering and not the order of insertion.
  Add("Minion", 7, "seven");
  Add("Minion", 2, "two");
  Add("Other", 1, "one");
  const CTesselStringAtom minion("Minion");
  const FontIndexEntry* any = FontIndexCacheFind(minion, kFontIndexAnyType);
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(any->type, 2);
  const CTesselSharedBuffer* block = FontIndexCacheFindBlock(minion, kFontIndexAnyType);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(block->Data()), block->Size()), "two");
  // The search for type 3 lands on the entry with type 7, and the exact type check must turn that
  // into null.
  EXPECT_EQ(FontIndexCacheFind(minion, 3), nullptr);
  EXPECT_EQ(FontIndexCacheFindBlock(minion, 3), nullptr);
  EXPECT_EQ(FontIndexCacheFind(CTesselStringAtom("Absent"), kFontIndexAnyType), nullptr);

  EXPECT_EQ(FontIndexCacheRemove(*any), 1);
  EXPECT_EQ(FontIndexCacheFind(minion, kFontIndexAnyType)->type, 7);
  // The removed entry was the one that any points to, so a fresh key is built for the second
  // removal.
  FontIndexEntry gone;
  gone.name = minion;
  gone.type = 2;
  EXPECT_EQ(FontIndexCacheRemove(gone), 0);
}

TEST_F(FontIndexCacheTest, EqualBytesAreStoredOnceAndAnExistingEntryStays) {
  Add("A", 0, "same bytes", 1);
  Add("B", 0, "same bytes");
  ASSERT_EQ(cache_->blocks.size(), 1u);
  EXPECT_EQ(FontIndexCacheFind(CTesselStringAtom("A"), 0)->blockNumber, 0u);
  EXPECT_EQ(FontIndexCacheFind(CTesselStringAtom("B"), 0)->blockNumber, 0u);

  // Same (name, type) again: the old entry stays, the new block is still kept.
  Add("A", 0, "other bytes", 0);
  // The block is stored before the entry set refuses the duplicate, so block 1 stays with no entry
  // using it.
  EXPECT_EQ(cache_->blocks.size(), 2u);
  EXPECT_EQ(cache_->entries.size(), 2u);
  const FontIndexEntry* a = FontIndexCacheFind(CTesselStringAtom("A"), 0);
  EXPECT_EQ(a->blockNumber, 0u);
  EXPECT_EQ(a->flag, 1);

  // Empty holders equal each other only.
  CTesselSharedBuffer empty;
  // The empty holder becomes block 2, and the next add finds it there instead of storing another.
  FontIndexCacheAdd(CTesselStringAtom("E"), 0, empty, 0);
  FontIndexCacheAdd(CTesselStringAtom("F"), 0, empty, 0);
  EXPECT_EQ(cache_->blocks.size(), 3u);
  EXPECT_EQ(FontIndexCacheFind(CTesselStringAtom("F"), 0)->blockNumber, 2u);

  // After a clear or a read, blocks are matched against the table as it stands then.
  const std::string text = Written(*cache_);
  FontIndexCacheClear(*cache_);
  Add("G", 0, "other bytes");
  // Numbering restarts at 0 after a clear; a stale lookup would still answer 1 for these bytes.
  EXPECT_EQ(FontIndexCacheFind(CTesselStringAtom("G"), 0)->blockNumber, 0u);
  ASSERT_TRUE(ReadInto(*cache_, text));
  // The read restored three blocks: "same bytes" as 0, "other bytes" as 1 and the empty one as 2.
  // Only the new bytes for "J" add a block, number 3.
  Add("H", 0, "other bytes");
  FontIndexCacheAdd(CTesselStringAtom("I"), 0, empty, 0);
  Add("J", 0, "new bytes");
  EXPECT_EQ(FontIndexCacheFind(CTesselStringAtom("H"), 0)->blockNumber, 1u);
  EXPECT_EQ(FontIndexCacheFind(CTesselStringAtom("I"), 0)->blockNumber, 2u);
  EXPECT_EQ(FontIndexCacheFind(CTesselStringAtom("J"), 0)->blockNumber, 3u);
  EXPECT_EQ(cache_->blocks.size(), 4u);
}

TEST_F(FontIndexCacheTest, EmptyCacheTextForm) {
  // Six bytes hold the version and two counts, and three pairs of "0" and 0x00 hold the empty
  // extra blocks, 12 in all. The literal is split because a digit right after \0 would join the
  // octal escape.
  EXPECT_EQ(Written(*cache_), std::string("3\n0\n0\n0\0"
                                          "0\0"
                                          "0\0",
                                          12));
}

TEST_F(FontIndexCacheTest, VersionTwoIsRejectedAndTheCacheKept) {
  Add("Kept", 1, "bytes");
  const std::string before = Written(*cache_);
  // Each of these texts fails at the version or the block count, before the read touches the
  // cache.
  for (const char* text : {"2\n0\n0\n", "", "x", "3\n", "3\n-1\n"}) {
    EXPECT_FALSE(ReadInto(*cache_, text)) << text;
    EXPECT_EQ(Written(*cache_), before) << text;
  }
}

TEST_F(FontIndexCacheTest, WrittenCacheReadsBackTheSame) {
  Add("Times-Roman", 0, "abc", 5);
  // Without the line break after a block, these digits would run into the next block's size.
  Add("Times-Roman", 1, "ends in digits 123");
  // These bytes equal the first block's, so this entry shares block 0; its negative type must
  // survive the trip too.
  Add("Courier", -4, "abc");
  Add("Big", 3, std::string(300000, 'b') + "7");  // read in several doubling steps
  CTesselSharedBuffer empty;
  FontIndexCacheAdd(CTesselStringAtom("Blank"), 9, empty, 0);
  // 511 bytes is the longest name that is written. The 512-byte name below loses its entry, but
  // its block is still saved.
  Add(std::string(511, 'n').c_str(), 0, "long name");
  Add(std::string(512, 'x').c_str(), 0, "name too long to write");
  cache_->extra[1].data.reset(static_cast<ASUns8*>(std::malloc(4)));
  // The space and digits show that extra bytes are taken by count and not scanned as numbers.
  std::memcpy(cache_->extra[1].data.get(), "e 42", 4);
  cache_->extra[1].size = 4;

  const std::string text = Written(*cache_);
  FontIndexCache back;
  ASSERT_TRUE(ReadInto(back, text));
  ASSERT_EQ(back.blocks.size(), cache_->blocks.size());
  for (size_t i = 0; i < back.blocks.size(); ++i) {
    const CTesselSharedBuffer& a = *cache_->blocks[i];
    const CTesselSharedBuffer& b = *back.blocks[i];
    ASSERT_EQ(a.Size(), b.Size());
    // Size alone cannot tell an empty holder from a buffer of length 0, so the handles are
    // compared as well.
    EXPECT_EQ(a.Get() == nullptr, b.Get() == nullptr);
    if (a.Size()) {
      EXPECT_EQ(std::memcmp(a.Data(), b.Data(), a.Size()), 0);
    }
  }
  ASSERT_EQ(back.entries.size(), cache_->entries.size() - 1);  // the 512-byte name is left out
  for (const FontIndexEntry& e : back.entries) {
    FontIndexEntry key;
    key.name = e.name;
    key.type = e.type;
    auto original = cache_->entries.find(key);
    ASSERT_TRUE(original != cache_->entries.end()) << e.name.Text();
    EXPECT_EQ(e.blockNumber, original->blockNumber);
    // "Times-Roman" went in with flag 5, but flags are not written and come back as 0.
    EXPECT_EQ(e.flag, 0);
  }
  EXPECT_EQ(back.extra[0].size, 0u);
  ASSERT_EQ(back.extra[1].size, 4u);
  EXPECT_EQ(std::memcmp(back.extra[1].data.get(), "e 42", 4), 0);
  EXPECT_EQ(back.extra[2].size, 0u);
  EXPECT_EQ(Written(back), text);
}

// Each damaged file fails after its counts were read: table and entries are emptied, the extra
// blocks stay. The sanitizer checks that no buffer is read past.
TEST_F(FontIndexCacheTest, DamagedFilesFailAndEmptyTheIndex) {
  // A one-byte string, since appending a "\0" literal would add nothing.
  const std::string z(1, '\0');
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"negative block size", "3\n1\n-1" + z + "0\n"},
      {"oversized block size", "3\n1\n2147483647" + z + "abc"},
      {"block ends early", "3\n1\n10" + z + "abc"},
      {"block count beyond data", "3\n2000000000\n1" + z + "a"},
      {"missing entry count", "3\n1\n1" + z + "a\n"},
      {"negative entry count", "3\n1\n1" + z + "a\n-3\n"},
      {"oversized entry count", "3\n1\n1" + z + "a\n2147483647\n1 A\n0\n0\n"},
      {"name length 0", "3\n0\n1\n0 \n0\n0\n"},
      {"name length 512", "3\n0\n1\n512 " + std::string(512, 'a') + "\n0\n0\n"},
      {"negative name length", "3\n0\n1\n-5 abc\n0\n0\n"},
      {"name ends early", "3\n0\n1\n9 abc"},
      {"block number not below count", "3\n1\n1" + z + "a\n1\n1 A\n0\n1\n"},
      {"negative block number", "3\n1\n1" + z + "a\n1\n1 A\n0\n-1\n"},
      {"missing type", "3\n1\n1" + z + "a\n1\n1 A\n"},
      {"extra block ends early", "3\n0\n0\n0" + z + "5" + z + "ab"},
      {"missing extra blocks", "3\n0\n0\n"},
  };
  for (const auto& c : cases) {
    // A failed read empties the index, so every round fills it again; otherwise the checks below
    // would pass without testing anything.
    Add("Kept", 1, "bytes");
    cache_->extra[0].data.reset(static_cast<ASUns8*>(std::malloc(1)));
    cache_->extra[0].size = 1;
    EXPECT_FALSE(ReadInto(*cache_, c.text)) << c.what;
    EXPECT_TRUE(cache_->blocks.empty()) << c.what;
    EXPECT_TRUE(cache_->entries.empty()) << c.what;
  }
}

TEST_F(FontIndexCacheTest, RefusedSharedBufferFailsTheRead) {
  TesselTestRefuseNewBuffer(true);
  // The text itself is complete: one block of one byte, no entries and three empty extra blocks.
  // Only the refused buffer can make this read fail.
  EXPECT_FALSE(ReadInto(*cache_, std::string("3\n1\n1\0a\n0\n0\0"
                                             "0\0"
                                             "0\0",
                                             16)));
  // The refusal is a switch that stays on, so it is turned off for later tests.
  TesselTestRefuseNewBuffer(false);
}

TEST_F(FontIndexCacheTest, SavedFileLoadsIntoAFreshCache) {
  lark_testing::TempDir dir;
  const std::string file = (dir / "fonts.cache").string();
  ASPathName path =
      ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), file.c_str(), nullptr);
  ASSERT_NE(path, nullptr);
  FontIndexCacheSave();  // no file named: nothing happens
  EXPECT_FALSE(std::filesystem::exists(file));

  // The load fails, yet it names the cache file, which is what lets the save below create it.
  EXPECT_FALSE(FontIndexCacheLoad(nullptr, path));  // no file yet
  Add("Helvetica", 0, "glyphs");
  ASSERT_EQ(RaisedBy([] { FontIndexCacheSave(); }), 0u);
  const std::string text = Written(*cache_);
  EXPECT_EQ(lark_testing::ReadFile(file), text);

  // Starting from an empty cache proves that the contents compared below come from the file.
  FontIndexCacheDestroy();
  ASSERT_EQ(RaisedBy([&] { cache_ = FontIndexCacheCreate(); }), 0u);
  EXPECT_TRUE(FontIndexCacheLoad(nullptr, path));
  EXPECT_EQ(cache_->loaded, 1);
  EXPECT_EQ(Written(*cache_), text);
  // The cache holds its own copy of the path, so the test releases the one it created.
  ASFileSysReleasePathName(nullptr, path);

  // A folder where the file should be: the save is skipped quietly.
  ASPathName folder = ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"),
                                              dir.path().string().c_str(), nullptr);
  // The folder is now the named cache file although the load failed, so the save really tries to
  // open it and must return without raising.
  EXPECT_FALSE(FontIndexCacheLoad(nullptr, folder));
  EXPECT_EQ(RaisedBy([] { FontIndexCacheSave(); }), 0u);
  ASFileSysReleasePathName(nullptr, folder);
}

}  // namespace
