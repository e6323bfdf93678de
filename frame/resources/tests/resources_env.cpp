// The started library of the resource tests, and the recording fake of the font model's folder
// registration.
#include "frame/resources/tests/resources_env.h"

#include <filesystem>

#include "frame/resources/resource_layer.h"
#include "support/core/as_atoms.h"

namespace kd = kernova_double;

// One list for the whole process, so calls stay in it from test to test until SetUp or a test
// clears it.
std::vector<FolderCall>& FolderCalls() {
  static std::vector<FolderCall> calls;
  return calls;
}

LocateLog& Locates() {
  static LocateLog log;
  return log;
}

namespace {

// Reads the path handle as zero-terminated text; a null path gets a visible marker instead of an
// empty string.
std::string PathText(ASPathName path) {
  return path ? std::string(reinterpret_cast<const char*>(path)) : std::string("<null>");
}

// The name is logged before the answer is chosen, so refused lookups are counted too. A refusal
// returns 0 and leaves both outputs untouched.
int32_t LoggingLocate(const char* name, void** fileSys, void** path, void*) {
  LocateLog& log = Locates();
  log.names.push_back(name);
  if (!log.answer) return 0;
  *fileSys = ASGetDefaultFileSys();
  const std::string full = log.folder + "/" + name;
  ASPathName p = ASFileSysCreatePathName(ASGetDefaultFileSys(), ASAtomFromString("Cstring"),
                                         full.c_str(), nullptr);
  // The log keeps each path so that ReleaseLocatedPaths can free it later. Whether the file exists
  // is not checked here.
  log.paths.push_back(p);
  *path = p;
  return 1;
}

// The binder started and bound through the test engine, with the served data-store procs.
const FrameOutsideLibs& EngineLibs() {
  // Built on first use and kept for the process, so the address given to FrameOutsideLibsInstall
  // stays valid.
  static const FrameOutsideLibs libs = [] {
    FrameOutsideLibs l = FrameOutsideLibsDefault();
    l.binderStart = [](const TesselBinderStartValues& v) -> TesselGetProcFn {
      TesselSetDataStoreServedProcs(reinterpret_cast<void*>(&DataStoreGetBlockServed),
                                    reinterpret_cast<void*>(&SizedDataStoreGetSizeServed));
      if (!TesselStart(v.simpleAlloc, v.simpleFree, v.fullAlloc, v.fullRealloc, v.fullFree,
                       v.blockSize, v.log, v.purge, 1, 1))
        return nullptr;
      if (!TesselBindStart(&kd::GetProc)) return nullptr;
      return &kd::GetProc;
    };
    return l;
  }();
  return libs;
}

}  // namespace

void PDFontFolderAdd(ASFileSys, ASPathName path, ASFileSys, ASPathName second, ASInt32 flag) {
  FolderCalls().push_back({false, {PathText(path)}, second ? PathText(second) : "", flag});
}

void PDFontFolderAddList(ASFileSys, ASInt32 count, const ASPathName* paths,
                         const ASPathName* seconds, ASInt32 flag, ASInt32 kind) {
  // Flag and kind share one number: flag 0 with kind 2 is recorded as 2. The paths are copied as
  // text because RegisterFontFolderList releases its handles when it returns.
  FolderCall call{true, {}, seconds ? "seconds" : "", flag * 100 + kind};
  for (ASInt32 i = 0; i < count; ++i) call.paths.push_back(PathText(paths[i]));
  FolderCalls().push_back(call);
}

void ResourcesTest::SetUp() {
  kd::Reset();
  // Cleared before FrameInitialize, so the first recorded call is the one made by this start.
  FolderCalls().clear();
  Locates() = LocateLog{};
  Locates().folder = dir_.path().string();
  oldCwd_ = std::filesystem::current_path().string();
  // RegisterFontFolders asks for the current directory, so the move must come before the start.
  // Its three folders and the two below make a list of five.
  std::filesystem::current_path(dir_.path());
  for (const char* d : {"fontsA", "fontsB"}) dirStorage_.push_back((dir_ / d).string());
  // The pointers are taken only once dirStorage_ is complete, since a growing vector moves its
  // strings and could leave earlier pointers dangling.
  for (const std::string& d : dirStorage_) dirNames_.push_back(d.c_str());
  SorvexResourceDirs dirs{};
  dirs.size = sizeof dirs;
  dirs.count = static_cast<int16_t>(dirNames_.size());
  dirs.dirs = dirNames_.data();
  dirs.locate = &LoggingLocate;
  FrameOutsideLibsInstall(&EngineLibs());
  FrameResourcesInstall();
  ASSERT_EQ(FrameInitialize(nullptr, &dirs, nullptr), 0u);
}

void ResourcesTest::ReleaseLocatedPaths() {
  for (ASPathName p : Locates().paths) ASFileSysReleasePathName(ASGetDefaultFileSys(), p);
  // Emptying the list lets a test release early, before its own shutdown, and TearDown call this
  // again without a double release.
  Locates().paths.clear();
}

void ResourcesTest::TearDown() {
  ReleaseLocatedPaths();
  FrameShutdown();
  FrameOutsideLibsInstall(nullptr);
  // Leaves the scratch folder before dir_ is destroyed with the fixture.
  std::filesystem::current_path(oldCwd_);
  EXPECT_EQ(kd::Live(), 0);
  EXPECT_TRUE(TesselAuditEmpty());
  kd::Reset();
}

void ResourcesTest::Write(const std::string& relative, const std::string& bytes) {
  const std::filesystem::path p = dir_.path() / relative;
  // Missing parents are made first, so Resource/CMap/Test-H works in an empty scratch folder.
  std::filesystem::create_directories(p.parent_path());
  lark_testing::WriteFile(p, bytes);
}
