// The per-thread CMap file table: folder scan, declared names and whole-file loads.
#include "support/cmaps/cmap_folders.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <string_view>

#include "support/core/as_atoms.h"
#include "support/core/as_memory.h"
#include "support/core/as_strings.h"
#include "support/core/as_thread.h"
#include "support/files/as_files.h"
#include "support/text/as_progress.h"

namespace {

// Finds CMap files by the name declared inside them, not by file name, and loads one whole on
// request. A load first makes sure that the folders were scanned; the scan fills a hash table from
// name atom to path, kept in the thread context and reused by later loads. The first file to
// declare a name keeps it, so the scan order decides between duplicates. Static initialisation
// installs the load and destroy procedures, and thread stop destroys the table and releases its
// paths.
constexpr ASUns16 kBuckets = 53;
constexpr ASInt32 kNameBuffer = 100;
// A name declared beyond this many bytes is not found.
constexpr ASInt32 kScanBytes = 4000;

std::atomic<const CMapStartDirProcs*> gStartDirs{nullptr};
std::mutex gModuleFolderLock;
std::string gModuleFolderForTest;

// The key arrives as untyped bytes, hence the copy. The result lies between 0 and bucketCount - 1,
// here 52.
ASUns16 HashAtom(const void* key, ASUns16, ASUns16 bucketCount) {
  ASAtom atom;
  std::memcpy(&atom, key, sizeof atom);
  return static_cast<ASUns16>(atom % bucketCount);
}

// Answers 1 for equal keys, the reverse of memcmp.
ASInt32 CompareAtom(const void* key, const void* stored, ASUns16) {
  return std::memcmp(key, stored, sizeof(ASAtom)) == 0;
}

ASInt32 ReleaseStoredPath(void*, void*, void* value) {
  ASPathName path;
  std::memcpy(&path, value, sizeof path);
  ASFileSysReleasePathName(nullptr, path);
  return 1;
}

// Returns a reference to the context's pointer, so AddFile can install a new table through it.
ASCMapFileTable*& TableSlot() { return ASThreadContextOrRaise().cmapFiles; }

std::string ModuleFolder() {
  {
    std::lock_guard<std::mutex> hold(gModuleFolderLock);
    // A folder set for tests wins over the real one.
    if (!gModuleFolderForTest.empty()) return gModuleFolderForTest;
  }
  Dl_info info{};
  // Asks the dynamic loader which binary holds this code. An empty answer makes the scan skip both
  // module folders.
  if (!dladdr(reinterpret_cast<void*>(&CMapResourceLoad), &info) || !info.dli_fname) return {};
  return std::filesystem::path(info.dli_fname).parent_path().string();
}

// One file: its declared name, when new, keeps the path; otherwise the path goes.
void AddFile(const std::string& file) {
  ASPathName path =
      ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), file.c_str(), nullptr);
  if (!path) return;
  ASCMapFileTable*& slot = TableSlot();
  if (!slot) {
    auto* table = new (std::nothrow) ASCMapFileTable{nullptr};
    if (!table) {
      ASFileSysReleasePathName(nullptr, path);
      ASRaise(kASErrNoMemory);
    }
    table->files =
        ASHashTableNew(kBuckets, sizeof(ASAtom), sizeof(ASPathName), HashAtom, CompareAtom);
    if (!table->files) {
      delete table;
      ASFileSysReleasePathName(nullptr, path);
      ASRaise(kASErrNoMemory);
    }
    // Published only when complete, so a failure above leaves no half-built table in the context.
    slot = table;
  }
  char name[kNameBuffer];
  if (CMapFileReadName(path, name, kNameBuffer)) {
    const ASAtom atom = ASAtomFromString(name);
    if (!ASHashTableFind(slot->files, &atom)) {
      // The stored path now belongs to the table, so the return skips the release below. A
      // duplicate name falls through to it.
      ASHashTableAdd(slot->files, &atom, &path);
      return;
    }
  }
  ASFileSysReleasePathName(nullptr, path);
}

void ScanFolder(const std::string& folder) {
  for (const std::string& file : CMapFolderFiles(folder)) AddFile(file);
}

void ScanFolders() {
  // An existing table marks the scan as done. If no folder held a file, none was made and the next
  // load scans again.
  if (ASGetThreadContext() && ASGetThreadContext()->cmapFiles) return;
  const std::string module = ModuleFolder();
  if (!module.empty()) {
    // This folder comes first, so its files win over files in the second one, and both win over
    // the start directories.
    ScanFolder(module + "/../Resource/CMap");
    ScanFolder(module + "/CMap");
  }
  const CMapStartDirProcs* procs = gStartDirs.load();
  if (!procs || !procs->dirs || !procs->narrow) return;
  ASInt32 count = 0;
  const ASUns16* const* dirs = procs->dirs(&count);
  for (ASInt32 i = 0; dirs && i < count; ++i) {
    if (!dirs[i]) continue;
    char* narrowed = procs->narrow(dirs[i]);
    // Copied, because the narrowed block is freed before the folder is used.
    std::string folder = narrowed ? narrowed : "";
    ASFree(narrowed);
    if (!folder.empty()) ScanFolder(folder);
  }
}

const ASCMapFileProcs kCMapFileProcs = {CMapResourceLoad, CMapTableDestroy};
// Exists only for the side effect of its initialiser.
const bool kInstalled = [] {
  ASSetCMapFileProcs(&kCMapFileProcs);
  return true;
}();

// Paths go back to the default file system before it stops, should the frame not have dropped
// the table itself.
void CMapThreadStop(ASThreadContext*) { CMapTableDestroy(); }
const ASThreadModule kCMapThreadModule = {"cmaps", 0, nullptr, 90, CMapThreadStop};
AS_REGISTER_THREAD_MODULE(kCMapThreadModule);

}  // namespace

std::vector<std::string> CMapFolderFiles(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  // The error-code form makes a missing or unreadable folder give an empty list instead of an
  // exception.
  std::filesystem::directory_iterator it(folder.empty() ? "." : folder, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    // Kept apart from the loop's error, so one entry that cannot be examined does not end the
    // walk.
    std::error_code kind;
    if (it->is_directory(kind)) continue;
    // A trailing separator on the folder gives the same names.
    files.push_back(
        (std::filesystem::path(folder) / it->path().filename()).lexically_normal().string());
  }
  // Directory order is unspecified; sorting makes the winner among duplicate names predictable.
  std::sort(files.begin(), files.end());
  return files;
}

ASInt32 CMapDeclaredName(const char* bytes, ASInt32 length, char* out, ASInt32 outSize) {
  if (!bytes || length <= 0 || !out || outSize <= 0) return 0;
  const std::string_view text(bytes, static_cast<size_t>(length));
  const size_t key = text.find("/CMapName");
  if (key == std::string_view::npos) return 0;
  // Starts past the key's own slash. In "/CMapName /H-KS def" the key is at 0, this slash at 10
  // and the ending space at 15, which leaves "H-KS".
  const size_t slash = text.find('/', key + 1);
  if (slash == std::string_view::npos) return 0;
  // Any white space ends the name, so a line break never joins the next line to it.
  size_t end = text.find_first_of(std::string_view(" \t\r\n", 4), slash + 1);
  // A name that runs to the end of the bytes is taken as it stands.
  if (end == std::string_view::npos) end = text.size();
  const std::string name(text.substr(slash + 1, end - slash - 1));
  ASStrLCopy(out, name.c_str(), static_cast<ASSize>(outSize));
  // An empty name counts as none.
  return out[0] != 0;
}

ASInt32 CMapFileReadName(ASPathName path, char* out, ASInt32 outSize) {
  char bytes[kScanBytes];
  ASInt32 got = 0;
  ASFile file = nullptr;
  // An error while opening or reading only leaves the file without a name, so the scan goes on.
  ASCatchToCode([&] {
    if (ASFileSysOpenFile(nullptr, path, kASFileModeRead, &file) != 0 || !file) return;
    got = ASFileRead(file, bytes, kScanBytes);
  });
  // Outside the first catch, so the file is closed even after a failed read.
  if (file) ASCatchToCode([&] { ASFileClose(file); });
  return got > 0 ? CMapDeclaredName(bytes, got, out, outSize) : 0;
}

char* CMapResourceLoad(const char* name, ASInt32* sizeOut) {
  ASInt32 scratch = 0;
  if (!sizeOut) sizeOut = &scratch;
  *sizeOut = 0;
  if (!name || !ASGetThreadContext()) return nullptr;
  // An error in the scan becomes a null result, not a raise to the caller.
  if (ASCatchToCode([] { ScanFolders(); }) != 0) return nullptr;
  ASCMapFileTable* table = ASGetThreadContext()->cmapFiles;
  if (!table) return nullptr;
  const ASAtom atom = ASAtomFromString(name);
  void* value = ASHashTableFind(table->files, &atom);
  if (!value) return nullptr;
  ASPathName path;
  std::memcpy(&path, value, sizeof path);

  ASFile file = nullptr;
  char* block = nullptr;
  const ASErrorCode error = ASCatchToCode([&] {
    ASFileSysOpenFile(nullptr, path, kASFileModeRead, &file);
    if (!file) ASRaise(0x400A0006);
    const ASUns32 size = ASFileGetEOF32(file);
    // The read call and the size result are both signed 32-bit.
    if (size > static_cast<ASUns32>(INT_MAX)) ASRaise(kASErrTooBig);
    *sizeOut = static_cast<ASInt32>(size);
    block = static_cast<char*>(ASMalloc(size));
    // A short read counts as failure. Judge success by the returned pointer, since the size may
    // already be set when it is null.
    if (block &&
        ASFileRead(file, block, static_cast<ASInt32>(size)) != static_cast<ASInt32>(size)) {
      ASFree(block);
      block = nullptr;
    }
  });
  // Reached with a block when the read itself raised.
  if (error != 0 && block) {
    ASFree(block);
    block = nullptr;
  }
  if (file) ASCatchToCode([&] { ASFileClose(file); });
  return block;
}

void CMapTableDestroy() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->cmapFiles) return;
  ASCMapFileTable* table = context->cmapFiles;
  // Cleared first, so a repeated call finds nothing to do. The paths are then released while the
  // table still holds them.
  context->cmapFiles = nullptr;
  ASHashTableEnum(table->files, ReleaseStoredPath, nullptr);
  ASHashTableDestroy(table->files);
  delete table;
}

// Only the pointer is kept, so the procedures must stay valid for later scans.
void CMapSetStartDirProcs(const CMapStartDirProcs* procs) { gStartDirs.store(procs); }

// An empty string brings back the real module folder. A table that was already scanned is not
// rebuilt.
void CMapSetModuleFolderForTest(const std::string& folder) {
  std::lock_guard<std::mutex> hold(gModuleFolderLock);
  gModuleFolderForTest = folder;
}
