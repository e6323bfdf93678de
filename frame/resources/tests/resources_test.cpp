// Resource folders, the PostScript resource cache, the CMap locator and the persist data store
// in a started library over the test font engine.
#include <cstring>
#include <string>

#include "frame/binder/tessel_catalogue.h"
#include "frame/resources/resources_private.h"
#include "frame/resources/tests/resources_env.h"
#include "support/core/as_memory.h"
#include "support/streams/as_stm_record.h"

namespace kd = kernova_double;

namespace {

std::string Bytes(size_t n, char seed) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

std::string DictBytes(const CKVObjectRef& dict) {
  kd::Object* o = kd::Find(dict.Get());
  return o ? std::string(o->data.begin(), o->data.end()) : std::string("<none>");
}

TEST_F(ResourcesTest, AFontWithoutFileGivesNothingAndNoEntry) {
  Locates().answer = false;  // the host knows no file system for it
  EXPECT_FALSE(PSResourceFind("fonts/NoSuchFont").IsSet());
  Locates().answer = true;
  EXPECT_FALSE(PSResourceFind("fonts/NoSuchFont").IsSet());
  EXPECT_EQ(PSResourceCacheCount(), 0);
  // A host without a locate procedure: the default file system, relative to the current folder.
  ReleaseLocatedPaths();
  FrameShutdown();
  SorvexResourceDirs plain{};
  plain.size = sizeof plain;
  ASSERT_EQ(FrameInitialize(nullptr, &plain, nullptr), 0u);
  Locates().names.clear();
  EXPECT_FALSE(PSResourceFind("fonts/NoSuchFont").IsSet());
  EXPECT_EQ(PSResourceCacheCount(), 0);
  Write("fonts/There", "font program");
  EXPECT_TRUE(PSResourceFind("fonts/There").IsSet());
  EXPECT_TRUE(Locates().names.empty());
  EXPECT_EQ(kd::Calls("KVFontDictInterface/NewFont"), 1);
}

TEST_F(ResourcesTest, TwoLookupsShareOneDictionaryAndEntry) {
  const std::string program = Bytes(1300, 'a');  // three 512-byte reads
  Write("fonts/Alpha", program);
  CKVObjectRef first = PSResourceFind("fonts/Alpha");
  ASSERT_TRUE(first.IsSet());
  EXPECT_EQ(DictBytes(first), program);
  CKVObjectRef second = PSResourceFind("fonts/Alpha");
  EXPECT_EQ(second.Get(), first.Get());
  EXPECT_EQ(kd::Calls("KVFontDictInterface/NewFont"), 1);
  ASSERT_EQ(PSResourceCacheCount(), 1);
  PSResourceCacheEntry* entry = PSResourceCacheFind("fonts/Alpha");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->useCount, 2);
  PSResourceRelease(entry);
  EXPECT_EQ(PSResourceCacheFind("fonts/Alpha"), entry);
  EXPECT_EQ(entry->useCount, 1);
  PSResourceRelease(entry);
  EXPECT_EQ(PSResourceCacheCount(), 0);
  EXPECT_EQ(kd::Refs(first.Get()), 2);  // only the two holders now
  // A name that differs in case is another resource.
  EXPECT_FALSE(PSResourceFind("fonts/alpha").IsSet());
}

TEST_F(ResourcesTest, PurgeReleasesTheOlderReaderAndALookupLoadsItAgain) {
  Write("fonts/Old", Bytes(100, 'o'));
  Write("fonts/New", Bytes(100, 'n'));
  CKVObjectRef old = PSResourceFind("fonts/Old");
  ASSERT_TRUE(old.IsSet());
  EXPECT_EQ(PSResourceCachePurge(0, nullptr), 0);  // the only entry is never purged
  EXPECT_NE(PSResourceCacheFind("fonts/Old")->reader, nullptr);
  CKVObjectRef young = PSResourceFind("fonts/New");
  ASSERT_TRUE(young.IsSet());
  EXPECT_EQ(PSResourceCachePurge(0, nullptr), 1);
  EXPECT_EQ(PSResourceCacheFind("fonts/Old")->reader, nullptr);
  EXPECT_NE(PSResourceCacheFind("fonts/New")->reader, nullptr);
  EXPECT_EQ(PSResourceCachePurge(0, nullptr), 0);
  // The next lookup reads the file again into the same entry.
  CKVObjectRef again = PSResourceFind("fonts/Old");
  ASSERT_TRUE(again.IsSet());
  EXPECT_EQ(PSResourceCacheCount(), 2);
  PSResourceCacheEntry* entry = PSResourceCacheFind("fonts/Old");
  EXPECT_NE(entry->reader, nullptr);
  EXPECT_EQ(entry->useCount, 2);
  EXPECT_EQ(kd::Calls("KVFontDictInterface/NewFont"), 3);
  // The cache registered its purge procedure with the library allocator's purge list.
  EXPECT_EQ(ASMemPurge(1), 1);
  EXPECT_EQ(entry->reader, nullptr);
}

TEST_F(ResourcesTest, ReadsThatFailEmptyFontResults) {
  Write("fonts/Short", Bytes(10, 's'));
  kd::SetMinimumFontBytes(11);  // the engine makes nothing of it
  EXPECT_FALSE(PSResourceFind("fonts/Short").IsSet());
  EXPECT_EQ(PSResourceCacheCount(), 0);
  TesselErrorRelease(TesselTakePendingError());
  // Names that would leave their folder never reach the file system.
  Write("secret", "x");
  kd::SetMinimumFontBytes(0);
  for (const char* name : {"fonts/../secret", "fonts/..", "Resource/CMap/a/b", "../secret",
                           "/etc/passwd", "c:secret", "Resource/CIDFont/.."}) {
    EXPECT_FALSE(PSResourceFind(name).IsSet()) << name;
  }
  EXPECT_EQ(kd::Calls("KVFontDictInterface/NewFont"), 1);
}

TEST_F(ResourcesTest, CMapLocatorRefusesFlagsAndEscapingNames) {
  ASInt32 size = 7;
  ASStm stream = reinterpret_cast<ASStm>(8);
  EXPECT_EQ(ResourceLocateCMap("UniJIS-UCS2-H", 1, 0, &size, nullptr, &stream), nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(stream, nullptr);
  EXPECT_TRUE(Locates().names.empty());
  for (const char* name : {"../../secret", "a/b", "a\\b", "c:x", ".", "..", ""}) {
    size = 7;
    EXPECT_EQ(ResourceLocateCMap(name, 0, 0, &size, nullptr, &stream), nullptr) << name;
    EXPECT_EQ(size, 0);
  }
  EXPECT_TRUE(Locates().names.empty());
}

TEST_F(ResourcesTest, CMapLocatorOpensTheLocatedFile) {
  const std::string cmap = "%!PS-Adobe-3.0 Resource-CMap\n" + Bytes(600, 'c');
  Write("Resource/CMap/Test-H", cmap);
  const ResourceLocatorProcs* locator = ResourceCMapLocator();
  ASInt32 size = 0;
  ASStm stream = nullptr;
  void* file = locator->read("Test-H", 0, 0, &size, locator->clientData, &stream);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(size, static_cast<ASInt32>(cmap.size()));
  std::string read(cmap.size(), 0);
  EXPECT_EQ(ASStmRead(read.data(), 1, static_cast<uint32_t>(read.size()), stream), read.size());
  EXPECT_EQ(read, cmap);
  locator->done(stream, file, locator->clientData);
  ASSERT_EQ(Locates().names.size(), 2u);  // the locator's own and the resource lookup's
  EXPECT_EQ(Locates().names[0], "Resource/CMap/Test-H");
  // The host knows no such CMap, or the engine cannot make one of it.
  Locates().answer = false;
  EXPECT_EQ(locator->read("Missing-H", 0, 0, &size, nullptr, &stream), nullptr);
  Locates().answer = true;
  Write("Resource/CMap/Bad-H", "x");
  kd::SetMinimumFontBytes(2);
  EXPECT_EQ(locator->read("Bad-H", 0, 0, &size, nullptr, &stream), nullptr);
  TesselErrorRelease(TesselTakePendingError());
}

// Named-resource loading of the support layer finds CMaps through the locator once the thread
// has it.
TEST_F(ResourcesTest, NamedResourceLoadingUsesTheLocator) {
  const std::string cmap = "%!PS-Adobe-3.0 Resource-CMap\n" + Bytes(100, 'k');
  Write("Resource/CMap/Named-H", cmap);
  ASInt32 length = 0;
  char* loaded = ASLoadNamedResource("Named-H", 0, &length, 0);
  EXPECT_EQ(loaded, nullptr);  // no locator yet
  FrameResourcesThreadStart();
  EXPECT_EQ(ASGetThreadResourceLocator(), ResourceCMapLocator());
  loaded = ASLoadNamedResource("Named-H", 0, &length, 0);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(std::string(loaded, static_cast<size_t>(length)), cmap);
  ASFree(loaded);
  EXPECT_EQ(ASLoadNamedResource("Named-H", 1, &length, 0), nullptr);  // not a CMap
}

// The start registered the folders of the current directory as one list and the resource
// directories with them.
TEST_F(ResourcesTest, TheStartRegistersTheFontFolders) {
  ASSERT_FALSE(FolderCalls().empty());
  const FolderCall& call = FolderCalls().front();
  EXPECT_TRUE(call.list);
  EXPECT_EQ(call.flag, 2);
  ASSERT_EQ(call.paths.size(), 5u);
  EXPECT_NE(call.paths[0].find("Font"), std::string::npos);
  EXPECT_NE(call.paths[4].find("fontsB"), std::string::npos);
}

TEST_F(ResourcesTest, BeyondTwoHundredFiftySixFoldersRegisterOneByOne) {
  FolderCalls().clear();
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("/cwd/dir" + std::to_string(i));
  std::vector<const char*> dirs;
  for (const std::string& n : names) dirs.push_back(n.c_str());
  std::vector<const char*> seconds(300, nullptr);
  seconds[5] = "/cwd/second5";
  ASSERT_EQ(RaisedBy([&] { RegisterFontFolderList("/cwd", dirs.data(), seconds.data(), 300); }),
            0u);
  // 3 folders of the directory and 253 of the list fill it; dir5 with its second name and the
  // 46 beyond the limit go alone.
  ASSERT_EQ(FolderCalls().size(), 1u + 47u);
  size_t alone = 0;
  for (const FolderCall& c : FolderCalls()) {
    if (c.list) {
      EXPECT_EQ(c.paths.size(), 256u);
      EXPECT_EQ(c.paths[3], "/cwd/dir0");
    } else {
      ++alone;
      EXPECT_EQ(c.flag, 1);
    }
  }
  EXPECT_EQ(alone, 47u);
  EXPECT_EQ(FolderCalls()[0].paths[0], "/cwd/dir5");
  EXPECT_NE(FolderCalls()[0].second.find("second5"), std::string::npos);
  EXPECT_EQ(FolderCalls()[1].paths[0], "/cwd/dir254");
  EXPECT_EQ(FolderCalls()[46].paths[0], "/cwd/dir299");
  EXPECT_TRUE(FolderCalls()[47].list);
}

// A source of three blocks: 100, 50 and 10 bytes.
class ThreeBlocks : public Tessel_NT_MT::TesselDataStoreImpl {
 public:
  void GetBlock(uint32_t index, const void** data, uint32_t* size) override {
    static const uint32_t sizes[] = {100, 50, 10};
    *data = index < 3 ? bytes_ + (index == 0 ? 0 : index == 1 ? 100 : 150) : nullptr;
    *size = index < 3 ? sizes[index] : 0;
  }
  uint64_t GetSize() override { return 160; }
  uint8_t bytes_[160];
  ThreeBlocks() {
    for (int i = 0; i < 160; ++i) bytes_[i] = static_cast<uint8_t>(i);
  }
};

TEST_F(ResourcesTest, PersistStoreCopiesEveryBlock) {
  CTesselContainerRef source;
  TesselDataStoreNew(source, new ThreeBlocks, 0);
  ASSERT_FALSE(source.Empty());
  {
    QorlTesselPersistDataStore store(source.Get());
    ASSERT_TRUE(store.IsValid());
    EXPECT_EQ(store.GetSize(), 160u);
    TesselSharedBuff owner = nullptr;
    QorlTesselPersistDataStore::BlockReleaseProc release = nullptr;
    const void* data = nullptr;
    size_t length = 0;
    store.GetBlockAt(150, &owner, &release, &data, &length);
    ASSERT_EQ(length, 10u);
    EXPECT_EQ(static_cast<const uint8_t*>(data)[0], 150);
    ASSERT_NE(owner, nullptr);
    release(owner, 0);
    store.GetBlockAt(160, &owner, &release, &data, &length);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(data, nullptr);
  }
  // Through the served interface as bound back.
  TesselProcs procs = GetPersistDataStoreProcs();
  ASSERT_NE(procs, nullptr);
  auto makeCopy = TesselSlot<QorlTesselNewPersistDataStoreProc>(procs, 0);
  TesselContainer copy = nullptr;
  EXPECT_EQ(makeCopy(&copy, source.Get()), nullptr);
  ASSERT_NE(copy, nullptr);
  CTesselContainerRef held;
  held.Attach(copy, true);
  source.Attach(source.Detach(true), true);  // drop the creation reference too
  source.Release();                          // the copy outlives its source
  const void* data = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(DataStoreGetBlockServed(copy, 0, &data, &size), nullptr);
  ASSERT_EQ(size, 160u);
  EXPECT_EQ(static_cast<const uint8_t*>(data)[159], 159);
  EXPECT_EQ(makeCopy(&copy, nullptr), nullptr);
  EXPECT_EQ(copy, nullptr);
}

TEST_F(ResourcesTest, AStoreThatCannotBeMadeAnswersCoreErrorOne) {
  CTesselContainerRef source;
  TesselDataStoreNew(source, new ThreeBlocks, 0);
  TesselContainer copy = reinterpret_cast<TesselContainer>(8);
  // No shared buffer: the store is made but not valid; no memory: it is not made at all.
  TesselTestRefuseNewBuffer(true);
  EXPECT_EQ(PersistDataStoreNew(&copy, source.Get()), nullptr);
  TesselTestRefuseNewBuffer(false);
  CTesselContainerRef invalid;
  invalid.Attach(copy, true);
  const void* data = nullptr;
  uint32_t size = 5;
  EXPECT_EQ(DataStoreGetBlockServed(copy, 0, &data, &size), nullptr);
  EXPECT_EQ(size, 0u);
  // Without binder memory the store itself cannot be made.
  TesselTestOmitMember("TesselMemoryInterface", "Alloc");
  TesselResetMemoryProcs();
  copy = reinterpret_cast<TesselContainer>(8);
  TesselErr error = PersistDataStoreNew(&copy, source.Get());
  TesselTestClearHooks();
  TesselResetMemoryProcs();
  ASSERT_TRUE(TesselMemoryAvailable());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error, TesselCoreError(1).Get());
  EXPECT_EQ(copy, nullptr);
  TesselErrorRelease(error);
  source.Attach(source.Detach(true), true);
}

TEST_F(ResourcesTest, WithdrawingTheInterfaceEmptiesTheBoundTable) {
  ASSERT_NE(GetPersistDataStoreProcs(), nullptr);
  PersistDataStoreWithdraw();
  EXPECT_EQ(GetPersistDataStoreProcs(), nullptr);
  Write("fonts/Alpha", Bytes(10, 'a'));
  EXPECT_FALSE(PSResourceFind("fonts/Alpha").IsSet());  // no copy: no font
  EXPECT_TRUE(PersistDataStoreServe());
  EXPECT_TRUE(PSResourceFind("fonts/Alpha").IsSet());
}

TEST(ResourceRecords, NativeSizes) {
  // 128 name bytes, the use count and, on LP64, four bytes of padding before the reader pointer.
  EXPECT_EQ(sizeof(PSResourceCacheEntry), 144u);
}

}  // namespace
