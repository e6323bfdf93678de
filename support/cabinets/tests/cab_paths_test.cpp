// Path names as cabinet values, item properties to and from cabinets, forwarded item operations.
#include <cstddef>
#include <cstring>
#include <set>
#include <string>

#include "support/cabinets/as_cabinet.h"
#include "support/cabinets/tests/cab_text_io.h"
#include "support/core/as_functable.h"
#include "support/core/as_memory.h"
#include "support/core/tests/thread_env.h"

namespace {

// A file system whose paths are heap strings; live paths are counted so leaks show.
std::set<char*>* gLive;
ASFileSysItemPropsRec gProps;

// Allocates a path and enters it in the live set. FakeDispose is the counterpart that takes it
// out, so whatever remains in the set has not been released.
ASPathName MakePath(const char* text) {
  const std::size_t n = std::strlen(text) + 1;
  auto* p = static_cast<char*>(std::malloc(n));
  std::memcpy(p, text, n);
  gLive->insert(p);
  return reinterpret_cast<ASPathName>(p);
}
const char* PathText(ASPathName path) { return reinterpret_cast<const char*>(path); }

ASPathName FakeCopy(ASPathName path) { return MakePath(PathText(path)); }
void FakeDispose(ASPathName path) {
  gLive->erase(reinterpret_cast<char*>(path));
  std::free(path);
}
// The text goes to the caller as a block from the support allocator, unlike paths, which use
// malloc and are tracked in gLive.
char* FakeDIPath(ASPathName path, ASPathName) {
  const std::size_t n = std::strlen(PathText(path)) + 1;
  auto* s = static_cast<char*>(ASMallocOrRaise(n));
  std::memcpy(s, PathText(path), n);
  return s;
}
ASPathName FakeFromDI(const char* di, ASPathName) { return MakePath(di); }
ASAtom FakeName() { return ASAtomFromString("FakeFS"); }
// Copies gProps over the caller's record but skips the first four bytes, so the caller's size word
// survives and also limits the copy. The size must be at least 4 and no larger than the record.
ASErrorCode FakeItemProps(ASPathName, ASFileSysItemPropsRec* props) {
  std::memcpy(reinterpret_cast<char*>(props) + 4, reinterpret_cast<char*>(&gProps) + 4,
              props->size - 4);
  return 0;
}
// Only the path "/x" performs the operation, returning the "n" entry of the argument cabinet;
// another path gives -1. The caller can thus see that both path and argument arrived.
ASInt32 FakePerform(ASPathName path, ASAtom, ASCab arg) {
  return std::strcmp(PathText(path), "/x") == 0 ? ASCab_GetInt(arg, "n", 0) : -1;
}

ASFileSysProcs MakeFake(bool withOps) {
  ASFileSysProcs t{};
  t.size = sizeof t;
  t.copyPathName = FakeCopy;
  t.disposePathName = FakeDispose;
  t.diPathFromPath = FakeDIPath;
  t.pathFromDIPath = FakeFromDI;
  t.getFileSysName = FakeName;
  t.getItemProps = FakeItemProps;
  // Without this proc the table is otherwise the same, name included, which lets twin_ stand in
  // for fs_ when a file system is looked up by name.
  if (withOps) t.performItemOp = FakePerform;
  return t;
}

class CabPathsTest : public SupportThreadTest {
 protected:
  void SetUp() override {
    gLive = &live_;
    ASFileRegisterFileSys(nullptr, &fs_);
    cab_ = ASCab_New();
  }
  void TearDown() override {
    // The cabinet goes first, while the file systems its paths refer to may still be registered.
    // Some tests have already unregistered fs_ or never registered twin_, and both are
    // unregistered here regardless.
    ASCab_Destroy(cab_);
    ASFileUnregisterFileSys(nullptr, &fs_);
    ASFileUnregisterFileSys(nullptr, &twin_);
    // Bundles of unregistered file systems keep their paths; give them back here.
    for (char* p : live_) std::free(p);
    live_.clear();
    SupportThreadTest::TearDown();
  }
  std::set<char*> live_;
  ASFileSysProcs fs_ = MakeFake(true);
  ASFileSysProcs twin_ = MakeFake(false);
  ASCab cab_ = nullptr;
};

TEST_F(CabPathsTest, PathSurvivesTheTextForm) {
  ASCab_PutPathName(cab_, "doc", &fs_, MakePath("/dir/file.pdf"));
  EXPECT_STREQ(ASAtomGetString(ASCab_GetAtom(cab_, "doc:FS", ASAtomNull)), "FakeFS");
  EXPECT_STREQ(ASCab_GetString(cab_, "doc:DI"), "/dir/file.pdf");
  const std::string text = CabTextWrite(cab_);
  // The bundle is a pointer value and has no text form, so only the name and the path text travel.
  EXPECT_EQ(text.find("Bundle"), std::string::npos);

  ASCab back = CabTextRead(text);
  ASSERT_NE(back, nullptr);
  ASFileSys fs = nullptr;
  ASPathName path = nullptr;
  // The cabinet read back has no bundle, so the path must be rebuilt: "FakeFS" finds fs_, and its
  // pathFromDIPath proc makes a new path from "/dir/file.pdf".
  ASCab_GetPathName(back, "doc", &fs, &path);
  EXPECT_EQ(fs, &fs_);
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(PathText(path), "/dir/file.pdf");
  ASFileSysReleasePathName(fs, path);
  // The rebuilt path is cached as a bundle now.
  EXPECT_STREQ(ASCab_GetPointerType(back, "doc:Bundle"), "PathNameBundle");
  ASCab_Destroy(back);
  ASCab_DetachPathName(cab_, "doc", &fs, &path);
  EXPECT_FALSE(ASCab_KeyExists(cab_, "doc"));
  ASFileSysReleasePathName(fs, path);
  // Checks the ownership of every copy at once: the two paths handed out were released, the bundle
  // in back went with its cabinet, and detaching emptied cab_.
  EXPECT_TRUE(live_.empty());
}

TEST_F(CabPathsTest, UnregisteredFileSystemFallsBackToName) {
  ASCab_PutPathName(cab_, "doc", &fs_, MakePath("/a"));
  // The stored bundle now names a file system that is gone. twin_ has the same name, so the path
  // is rebuilt through it from the stored text.
  ASFileUnregisterFileSys(nullptr, &fs_);
  ASFileRegisterFileSys(nullptr, &twin_);
  ASFileSys fs = nullptr;
  ASPathName path = nullptr;
  ASCab_GetPathName(cab_, "doc", &fs, &path);
  EXPECT_EQ(fs, &twin_);
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(PathText(path), "/a");
  ASFileSysReleasePathName(fs, path);

  ASFileUnregisterFileSys(nullptr, &twin_);
  // Both outputs start with non-null junk, which proves that a failed lookup clears them and does
  // not just leave them alone.
  fs = &fs_;
  path = reinterpret_cast<ASPathName>(1);
  ASCab_GetPathName(cab_, "doc", &fs, &path);
  EXPECT_EQ(fs, nullptr);
  EXPECT_EQ(path, nullptr);
  ASCab_PutPathName(cab_, "doc", &fs_, nullptr);
  EXPECT_FALSE(ASCab_KeyExists(cab_, "doc"));
}

ASFileSysItemPropsRec Record() {
  ASFileSysItemPropsRec r{};
  r.size = sizeof r;
  r.isThere = true;
  r.type = kASFileSysFile;
  r.isReadOnly = true;
  r.creationDateKnown = true;
  // The offset of 4 appears as +02'00' in the date string, so one unit is half an hour.
  r.creationDate = ASTimeRec{2024, 2, 29, 13, 5, 9, 0, 4, 4};
  r.modDateKnown = false;
  // Larger than the signed 32-bit maximum of 2147483647, so the value must be kept as unsigned.
  r.fileSize = 4000000000u;
  r.folderSize = 12;
  r.typeCode = 0x50444620;
  return r;
}

TEST_F(CabPathsTest, PropertiesToCabinetAndBack) {
  const ASFileSysItemPropsRec r = Record();
  EXPECT_EQ(ASFileSysItemPropsToCab(cab_, &r), 0u);
  EXPECT_EQ(ASCabNumEntries(cab_), 10);  // no "modDate"
  EXPECT_FALSE(ASCab_KeyExists(cab_, "modDate"));
  EXPECT_STREQ(ASCab_GetString(cab_, "creationDate"), "D:20240229130509+02'00'");
  EXPECT_EQ(ASCab_GetUns(cab_, "fileSize", 0), 4000000000u);

  ASFileSysItemPropsRec back{};
  back.size = sizeof back;
  EXPECT_EQ(ASFileSysItemPropsFromCab(&back, cab_), 0u);
  EXPECT_TRUE(back.isThere);
  EXPECT_EQ(back.type, kASFileSysFile);
  EXPECT_TRUE(back.creationDateKnown);
  EXPECT_EQ(back.creationDate.year, 2024);
  EXPECT_EQ(back.creationDate.second, 9);
  EXPECT_EQ(back.creationDate.gmtOffset, 4);
  EXPECT_FALSE(back.modDateKnown);
  EXPECT_EQ(back.folderSize, 12);
  EXPECT_EQ(back.typeCode, 0x50444620u);

  // Only the members inside the size word are written.
  ASFileSysItemPropsRec small{};
  // The size ends just before type, so isThere is filled in while the 77 in type must stay.
  small.size = offsetof(ASFileSysItemPropsRec, type);
  small.type = 77;
  EXPECT_EQ(ASFileSysItemPropsFromCab(&small, cab_), 0u);
  EXPECT_TRUE(small.isThere);
  EXPECT_EQ(small.type, 77);

  // A date key has to hold a string; an integer there fails the whole conversion.
  ASCab_PutInt(cab_, "modDate", 5);
  EXPECT_EQ(ASFileSysItemPropsFromCab(&back, cab_), kASErrBadParm);
  // Neither size is accepted, in either direction.
  for (ASUns32 size : {0u, 73u}) {
    back.size = size;
    EXPECT_EQ(ASFileSysItemPropsFromCab(&back, cab_), kASErrBadParm);
    EXPECT_EQ(ASFileSysItemPropsToCab(cab_, &back), kASErrBadParm);
  }
  EXPECT_EQ(ASFileSysItemPropsToCab(cab_, nullptr), kASErrBadParm);
}

TEST_F(CabPathsTest, RefreshKeepsOnlyKnownExistingKeys) {
  // A cabinet that already has entries acts as a filter: folderSize is refreshed from -1 to 12,
  // and no other property is added. An empty cabinet gets them all, as the test above shows.
  ASCab_PutInt(cab_, "folderSize", -1);
  ASCab_PutBool(cab_, "note", true);
  ASCab_PutNull(cab_, "modDate");
  const ASFileSysItemPropsRec r = Record();
  EXPECT_EQ(ASFileSysItemPropsToCab(cab_, &r), 0u);
  EXPECT_EQ(ASCab_GetInt(cab_, "folderSize", 0), 12);
  EXPECT_FALSE(ASCab_KeyExists(cab_, "note"));
  EXPECT_FALSE(ASCab_KeyExists(cab_, "modDate"));  // absent in the record
  EXPECT_EQ(ASCabNumEntries(cab_), 1);
}

TEST_F(CabPathsTest, ItemPropsAsCabinetAndItemOperations) {
  gProps = Record();
  ASPathName path = MakePath("/x");
  EXPECT_EQ(ASFileSysGetItemPropsAsCab(&fs_, path, cab_), 0u);
  EXPECT_EQ(ASCab_GetInt(cab_, "folderSize", 0), 12);

  ASCab arg = ASCab_New();
  ASCab_PutInt(arg, "n", 42);
  EXPECT_EQ(ASFileSysPerformItemOp(&fs_, path, ASAtomFromString("op"), arg), 42);
  // twin_ has no performItemOp, so the call answers 9 without reaching FakePerform.
  EXPECT_EQ(ASFileSysPerformItemOp(&twin_, path, ASAtomFromString("op"), arg), 9);
  EXPECT_EQ(ASFileSysCanPerformItemOp(&fs_, path, ASAtomFromString("op")), 9);
  ASCab_Destroy(arg);
  // The path stayed with the test through all the calls, so it is disposed of here.
  FakeDispose(path);
}

}  // namespace
