// File-specification handlers: one per (file system, name), null meaning the default file system.
#include <gtest/gtest.h>

#include "support/core/tests/thread_env.h"
#include "support/filespec/pd_filespec_handlers.h"

namespace {

// Drives the per-thread handler registry through its public calls and counts entries by walking
// the list in the thread context. The tests cover replacing an entry, refusing bad sizes, and
// keeping the default file system's handlers apart from the RAM one's. The handlers are locals
// that the registry only borrows, so teardown frees the entries before another test can find them.
class FileSpecHandlersTest : public SupportThreadTest {
 protected:
  void TearDown() override {
    PDFileSpecHandlersFree();
    SupportThreadTest::TearDown();
  }
};

size_t EntryCount() {
  ASFileSpecHandlerRegistry* registry = ASGetThreadContext()->fileSpecHandlers;
  size_t n = 0;
  // A null node asks for the first entry; a context without a registry counts as 0.
  for (ASDLListNode* node = registry ? ASDLListNext(&registry->head, nullptr) : nullptr; node;
       node = ASDLListNext(&registry->head, node))
    ++n;
  return n;
}

TEST_F(FileSpecHandlersTest, RegisteringAgainReplacesTheEntry) {
  const PDFileSpecHandlerRec first{16};
  const PDFileSpecHandlerRec second{32};
  const ASAtom url = ASAtomFromString("URL");
  int data = 0;
  PDFileSpecHandlerRegister(url, ASGetRamFileSys(), &first, nullptr);
  PDFileSpecHandlerRegister(url, ASGetRamFileSys(), &second, &data);
  EXPECT_EQ(EntryCount(), 1u);
  const PDFileSpecHandlerEntry* entry = PDFileSpecHandlerFind(ASGetRamFileSys(), url);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->handler, &second);
  EXPECT_EQ(entry->clientData, &data);
  EXPECT_EQ(entry->fileSys, ASGetRamFileSys());
}

TEST_F(FileSpecHandlersTest, HandlerSizesOutsideFourTo0xFFFFAreRefused) {
  const ASAtom name = ASAtomFromString("H");
  // 3 and 0x10000 lie one step outside the accepted range of 4 to 0xFFFF.
  for (ASSize size : {ASSize{0}, ASSize{3}, ASSize{0x10000}}) {
    const PDFileSpecHandlerRec handler{size};
    EXPECT_EQ(RaisedBy([&] { PDFileSpecHandlerRegister(name, nullptr, &handler, nullptr); }),
              0x40000003u)
        << size;
  }
  // A null handler raises the same error as a bad size.
  EXPECT_EQ(RaisedBy([&] { PDFileSpecHandlerRegister(name, nullptr, nullptr, nullptr); }),
            0x40000003u);
  // A refused registration must leave no entry behind.
  EXPECT_EQ(EntryCount(), 0u);
  for (ASSize size : {ASSize{4}, ASSize{0xFFFF}}) {
    const PDFileSpecHandlerRec handler{size};
    EXPECT_EQ(RaisedBy([&] { PDFileSpecHandlerRegister(name, nullptr, &handler, nullptr); }), 0u);
  }
}

TEST_F(FileSpecHandlersTest, NullFileSystemFindsOnlyTheDefaultOnes) {
  const PDFileSpecHandlerRec ram{8};
  const PDFileSpecHandlerRec dos{8};
  const ASAtom url = ASAtomFromString("URL");
  const ASAtom only = ASAtomFromString("RamOnly");
  PDFileSpecHandlerRegister(url, ASGetRamFileSys(), &ram, nullptr);
  PDFileSpecHandlerRegister(only, ASGetRamFileSys(), &ram, nullptr);
  // The name exists, but only for the RAM file system; a null lookup means the default one and
  // must not match by name alone.
  EXPECT_EQ(PDFileSpecHandlerFind(nullptr, url), nullptr);
  PDFileSpecHandlerRegister(url, ASGetDefaultFileSys(), &dos, nullptr);
  ASSERT_NE(PDFileSpecHandlerFind(nullptr, url), nullptr);
  EXPECT_EQ(PDFileSpecHandlerFind(nullptr, url)->handler, &dos);
  EXPECT_EQ(PDFileSpecHandlerFind(ASGetRamFileSys(), url)->handler, &ram);
  EXPECT_EQ(PDFileSpecHandlerFind(nullptr, only), nullptr);

  // Under the file system's own name.
  PDFileSpecHandlerRegisterForFileSys(nullptr, &dos, nullptr);
  // Registered through null and found through the default file system's handle: both must reach
  // one entry.
  const PDFileSpecHandlerEntry* own = PDFileSpecHandlerFindForFileSys(ASGetDefaultFileSys());
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->name, ASFileSysGetName(nullptr));
  EXPECT_EQ(PDFileSpecHandlerFindForFileSys(ASGetRamFileSys()), nullptr);

  PDFileSpecHandlersFree();
  // Lookup after the free gives null, and teardown then frees a second time, so the free has to
  // accept a repeat.
  EXPECT_EQ(PDFileSpecHandlerFind(ASGetRamFileSys(), url), nullptr);
}

}  // namespace
