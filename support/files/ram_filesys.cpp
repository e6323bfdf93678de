// The in-memory ("Ram") file system, shared by all threads: files are lists of
// 8192-byte blocks; beyond a resident limit the least recently used blocks go
// to one anonymous swap file and come back on demand.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "support/core/as_memory.h"
#include "support/files/as_files_private.h"
#include "support/files/dos_private.h"
#include "support/files/ram_private.h"

namespace {

// Keeps named files in memory and serves them through a table of file system callbacks. RamOpen
// finds or adds a MemFile in the map and hands out a FileItem with its own position; reads, writes
// and size changes then go through that item to the file's blocks. Each block access pins the
// block, which may evict others to the swap file or load this one back. Where both locks are
// needed, gMapLock is taken before gRamLock. Files taken out of the map while open live on until
// their last handle closes.
constexpr ASUns64 kBlock = kRamBlockSize;
// Every block has a record even before it holds data, so sizes asked for from
// outside are bounded.
constexpr ASUns64 kMaxFileSize = ASUns64{1} << 32;

// A block may have memory, a swap slot, both or neither; with neither it reads as zeros. Slot
// numbers start at 1, so that 0 can mean no slot. `older` and `newer` have meaning only while
// `chained` is true.
struct DataBlock {
  ASUns32 pinCount = 0;
  DataBlock* older = nullptr;
  DataBlock* newer = nullptr;
  bool chained = false;
  ASUns64 swapSlot = 0;
  ASUns8* data = nullptr;
};

// Handles point straight at this object, so renaming or removing the name does not disturb them.
// Without open handles the file stays in the map with its contents, ready for the next open.
struct MemFile {
  std::string name;
  ASUns64 size = 0;
  std::vector<DataBlock*> blocks;
  ASUns32 openCount = 0;
  bool detached = false;  // out of the map; destroyed at its last close
};

// One open handle. Several handles may share a MemFile, each with its own position. The position
// is read and changed without a lock, so two threads must not use the same handle at once.
struct FileItem {
  MemFile* file;
  ASUns64 position;
  ASUns32 mode;
};

// Guards the blocks, the chain, the counts, the swap file and the name counter.
std::mutex gRamLock;
// Guards the name map and the open counts.
std::mutex gMapLock;
std::map<std::string, MemFile*>* gMap = nullptr;
std::vector<ASUns64> gFreeSlots;
// Highest slot number handed out so far; freed slots are reused from gFreeSlots before this grows.
ASUns64 gSlotCounter = 0;
ASUns32 gResident = 0;
// Ends of the eviction chain. A pinned block is taken off it, so Evict cannot pick a block in use.
DataBlock* gOldest = nullptr;
DataBlock* gNewest = nullptr;
// Limit on resident blocks, not bytes; 0 turns eviction off.
ASUns32 gLimit = 0;
int gSwapFd = -1;
ASUns32 gTempCounter = 0;
// Counts block records, including those of detached files still open, so that termination knows
// whether the swap file may go.
ASUns64 gLiveBlocks = 0;

// Does nothing for a block off the chain, so Pin and ReleaseBlock can call it without checking.
void ChainRemove(DataBlock* b) {
  if (!b->chained) return;
  (b->older ? b->older->newer : gOldest) = b->newer;
  (b->newer ? b->newer->older : gNewest) = b->older;
  b->older = b->newer = nullptr;
  b->chained = false;
}

// Puts the block at the newest end. It must not be chained already, or its old neighbours would
// keep pointing at it.
void ChainAppend(DataBlock* b) {
  b->older = gNewest;
  b->newer = nullptr;
  (gNewest ? gNewest->newer : gOldest) = b;
  gNewest = b;
  b->chained = true;
}

void WriteOut(DataBlock* b) {
  if (b->swapSlot) return;
  if (gSwapFd < 0) {
    gSwapFd = dos_fs::OpenAnonymousFile();
    if (gSwapFd < 0) ASRaise(kASErrFileDiskFull);
  }
  ASUns64 slot;
  if (!gFreeSlots.empty()) {
    slot = gFreeSlots.back();
    gFreeSlots.pop_back();
  } else {
    slot = ++gSlotCounter;
  }
  // Slot 1 starts at offset 0 and slot 3 at 16384.
  if (::pwrite(gSwapFd, b->data, kBlock, static_cast<off_t>((slot - 1) * kBlock)) !=
      static_cast<ssize_t>(kBlock)) {
    // The slot goes back before raising, and the block keeps its memory, so a failed write costs
    // neither.
    gFreeSlots.push_back(slot);
    ASRaise(kASErrFileDiskFull);
  }
  b->swapSlot = slot;
}

// Frees down to three quarters of the limit, so that a full cache is not evicted again at the very
// next load: with 512 blocks allowed it stops at 384. It stops sooner when the chain runs empty
// because the rest are pinned.
void Evict() {
  ASUns32 target = static_cast<ASUns32>(ASUns64{gLimit} * 3 / 4);
  while (gResident > target && gOldest) {
    DataBlock* b = gOldest;
    // Comes first because it can raise; until it returns, the block still has its memory and its
    // place in the chain.
    WriteOut(b);
    ChainRemove(b);
    ASProcessFree(b->data);
    b->data = nullptr;
    --gResident;
  }
}

// Pins a block for use; `overwrite` is how many of its bytes the caller is about to replace.
ASUns8* Pin(DataBlock* b, ASUns64 overwrite) {
  // Pinning and unchaining come before Evict, which works from the chain.
  ++b->pinCount;
  ChainRemove(b);
  if (b->data) return b->data;
  try {
    if (gLimit && gResident >= gLimit && gResident > ASUns64{gLimit} * 3 / 4) Evict();
    b->data = static_cast<ASUns8*>(ASProcessMalloc(kBlock));
    if (!b->data) ASRaise(kASErrNoMemory);
  } catch (...) {
    // Pinned's destructor does not run when its constructor throws, so the count is taken back
    // here.
    --b->pinCount;
    if (!b->pinCount) ChainAppend(b);
    throw;
  }
  ++gResident;
  if (b->swapSlot) {
    // A block about to be replaced whole skips the read from the swap file.
    if (overwrite != kBlock &&
        ::pread(gSwapFd, b->data, kBlock, static_cast<off_t>((b->swapSlot - 1) * kBlock)) !=
            static_cast<ssize_t>(kBlock)) {
      std::memset(b->data, 0, kBlock);
    }
    // The copy in the swap file is about to become outdated, so its slot is given up for reuse.
    if (overwrite != 0) {
      gFreeSlots.push_back(b->swapSlot);
      b->swapSlot = 0;
    }
  } else {
    // Cleared when first taken, so no stale memory shows through a file.
    std::memset(b->data, 0, kBlock);
  }
  return b->data;
}

// The last unpin makes the block the most recently used one.
void Unpin(DataBlock* b) {
  if (--b->pinCount == 0) ChainAppend(b);
}

// Holds a pin for one scope, also when an exception leaves it. The pointer from data() is good
// only for that long. gRamLock must be held from construction through destruction, as both ends
// change the chain; callers ensure this by declaring the lock first.
class Pinned {
 public:
  Pinned(DataBlock* b, ASUns64 overwrite) : b_(b), data_(Pin(b, overwrite)) {}
  ~Pinned() { Unpin(b_); }
  Pinned(const Pinned&) = delete;
  Pinned& operator=(const Pinned&) = delete;
  ASUns8* data() const { return data_; }

 private:
  DataBlock* b_;
  ASUns8* data_;
};

// Frees the block's slot and memory and the record itself, so the caller must drop its pointer.
// Needs gRamLock held and the block unpinned.
void ReleaseBlock(DataBlock* b) {
  ChainRemove(b);
  if (b->swapSlot) gFreeSlots.push_back(b->swapSlot);
  if (b->data) {
    ASProcessFree(b->data);
    --gResident;
  }
  delete b;
  --gLiveBlocks;
}

// Takes gRamLock itself, so it must not be called with that lock held. The file must already be
// out of the map and have no open handles, since nothing here checks for either.
void Destroy(MemFile* f) {
  {
    std::lock_guard<std::mutex> hold(gRamLock);
    for (DataBlock* b : f->blocks) ReleaseBlock(b);
  }
  delete f;
}

// Detaches a file that leaves the map: destroyed now, or at its last close.
// Called with the map lock held; returns the file to destroy after unlocking.
MemFile* Detach(MemFile* f) {
  f->detached = true;
  return f->openCount == 0 ? f : nullptr;
}

// Called with the "Ram" lock held: a file's size and blocks change and are
// read only under it, as files may be shared between threads.
void ResizeLocked(MemFile* f, ASUns64 newSize) {
  if (newSize > kMaxFileSize) ASRaise(kASErrFileDiskFull);
  // Rounds up: 8192 bytes need one block, 8193 need two, and an empty file needs none.
  ASUns64 need = (newSize + kBlock - 1) / kBlock;
  if (need < f->blocks.size()) {
    for (size_t i = need; i < f->blocks.size(); ++i) ReleaseBlock(f->blocks[i]);
    f->blocks.resize(need);
  } else if (newSize > f->size) {
    // Bytes past the old end read as zeros, also inside the old last block.
    if (f->size % kBlock != 0) {
      Pinned last(f->blocks.back(), 0);
      std::memset(last.data() + f->size % kBlock, 0, kBlock - f->size % kBlock);
    }
    // Reserving first means push_back cannot fail on a block just allocated and leak it.
    f->blocks.reserve(need);
    while (f->blocks.size() < need) {
      f->blocks.push_back(new DataBlock);
      ++gLiveBlocks;
    }
  }
  f->size = newSize;
}

void Resize(MemFile* f, ASUns64 newSize) {
  std::lock_guard<std::mutex> hold(gRamLock);
  ResizeLocked(f, newSize);
}

// Locks for itself, so code already holding gRamLock reads the field directly, as RamSetPos64
// does.
ASUns64 Size(MemFile* f) {
  std::lock_guard<std::mutex> hold(gRamLock);
  return f->size;
}

// Returns the bytes available from `pos`, which may be fewer than asked for and is 0 at or past
// the end. A null `buf` walks the blocks without copying.
ASUns64 Read(MemFile* f, ASUns64 pos, void* buf, ASUns64 count) {
  std::lock_guard<std::mutex> hold(gRamLock);
  if (pos >= f->size) return 0;
  count = std::min(count, f->size - pos);
  ASUns64 done = 0;
  while (done < count) {
    ASUns64 at = pos + done;
    ASUns64 off = at % kBlock;
    ASUns64 n = std::min(kBlock - off, count - done);
    Pinned block(f->blocks[at / kBlock], 0);
    if (buf) std::memcpy(static_cast<char*>(buf) + done, block.data() + off, n);
    done += n;
  }
  return count;
}

// Extends the file first if needed, so a gap between the old end and `pos` is filled with zeros. A
// null `buf` writes zeros. If a block cannot be pinned partway, the exception leaves the new size
// and the bytes written so far in place.
ASUns64 Write(MemFile* f, ASUns64 pos, const void* buf, ASUns64 count) {
  // Bounding both values first keeps `pos + count` from wrapping; ResizeLocked then checks the
  // sum.
  if (pos > kMaxFileSize || count > kMaxFileSize) ASRaise(kASErrFileDiskFull);
  std::lock_guard<std::mutex> hold(gRamLock);
  if (pos + count > f->size) ResizeLocked(f, pos + count);
  ASUns64 done = 0;
  while (done < count) {
    ASUns64 at = pos + done;
    ASUns64 off = at % kBlock;
    // Each pass stops at a block boundary: 10000 bytes at position 8000 go as 192, 8192 and 1616,
    // and only the middle pass covers a whole block.
    ASUns64 n = std::min(kBlock - off, count - done);
    Pinned block(f->blocks[at / kBlock], n);
    if (buf) {
      std::memcpy(block.data() + off, static_cast<const char*>(buf) + done, n);
    } else {
      std::memset(block.data() + off, 0, n);
    }
    done += n;
  }
  return count;
}

const char* P(ASPathName p) { return reinterpret_cast<const char*>(p); }
ASPathName AsPath(char* s) { return reinterpret_cast<ASPathName>(s); }
FileItem* Item(ASMDFile f) { return reinterpret_cast<FileItem*>(f); }

// ---- entries

ASErrorCode RamOpen(ASPathName path, ASUns16 mode, ASMDFile* out) {
  if (!path || !out) return kASErrFileNotFound;
  *out = nullptr;
  // Allocated before the map is touched, so running out of memory here leaves no new entry behind.
  auto* item = new (std::nothrow) FileItem{nullptr, 0, mode};
  if (!item) return kASErrNoMemory;
  std::lock_guard<std::mutex> hold(gMapLock);
  if (!gMap) {
    delete item;
    return kASErrFileNotFound;
  }
  auto it = gMap->find(P(path));
  MemFile* f;
  if (it != gMap->end()) {
    f = it->second;
  } else if (mode & kASFileModeCreate) {
    f = new (std::nothrow) MemFile;
    if (!f) {
      delete item;
      return kASErrNoMemory;
    }
    f->name = P(path);
    (*gMap)[f->name] = f;
  } else {
    delete item;
    return kASErrFileNotFound;
  }
  item->file = f;
  // Counted under the same lock as the lookup, so a concurrent remove cannot destroy the file in
  // between.
  ++f->openCount;
  *out = reinterpret_cast<ASMDFile>(item);
  return 0;
}

ASErrorCode RamClose(ASMDFile h) {
  if (!h) return kASErrFileNotFound;
  FileItem* item = Item(h);
  MemFile* doomed = nullptr;
  {
    std::lock_guard<std::mutex> hold(gMapLock);
    // A detached file can no longer be found by name, so once its count is zero no other thread
    // can reach it and it can be destroyed after unlocking.
    if (--item->file->openCount == 0 && item->file->detached) doomed = item->file;
  }
  if (doomed) Destroy(doomed);
  delete item;
  return 0;
}

ASErrorCode RamFlush(ASMDFile) { return 0; }

// Moving past the end grows the file with zeros, which needs write mode; otherwise the call fails.
// On failure the position stays where it was.
ASErrorCode RamSetPos64(ASMDFile h, ASFilePos64 pos) {
  if (!h) return kASErrFileNotFound;
  if (pos < 0) return kASErrFileGeneral;
  FileItem* item = Item(h);
  const ASErrorCode e = ASCatchToCode([&] {
    std::lock_guard<std::mutex> hold(gRamLock);
    if (static_cast<ASUns64>(pos) <= item->file->size) return;
    if (!(item->mode & kASFileModeWrite)) ASRaise(kASErrFileGeneral);
    ResizeLocked(item->file, pos);
  });
  if (e) return kASErrFileGeneral;
  item->position = pos;
  return 0;
}

ASErrorCode RamSetPos(ASMDFile h, ASInt32 pos) { return RamSetPos64(h, pos); }

ASErrorCode RamGetPos64(ASMDFile h, ASFilePos64* pos) {
  if (!h) return kASErrFileNotFound;
  *pos = static_cast<ASFilePos64>(Item(h)->position);
  return 0;
}

ASErrorCode RamGetPos(ASMDFile h, ASInt32* pos) {
  if (!h) return kASErrFileNotFound;
  // The 64-bit position must fit a signed 32-bit result.
  if (Item(h)->position > 0x7FFFFFFF) return kASErrFileTooBig;
  *pos = static_cast<ASInt32>(Item(h)->position);
  return 0;
}

// Leaves handle positions alone. After a cut, a position may lie past the end: reads there give
// nothing, and a write fills the gap with zeros.
ASErrorCode RamSetEOF64(ASMDFile h, ASFilePos64 size) {
  if (!h) return kASErrFileNotFound;
  if (size < 0) return kASErrFileGeneral;
  return ASCatchToCode([&] { Resize(Item(h)->file, size); }) ? kASErrFileGeneral : 0;
}

ASErrorCode RamSetEOF(ASMDFile h, ASUns32 size) { return RamSetEOF64(h, size); }

ASErrorCode RamGetEOF64(ASMDFile h, ASFilePos64* size) {
  if (!h) return kASErrFileNotFound;
  *size = static_cast<ASFilePos64>(Size(Item(h)->file));
  return 0;
}

ASErrorCode RamGetEOF(ASMDFile h, ASUns32* size) {
  if (!h) return kASErrFileNotFound;
  const ASUns64 s = Size(Item(h)->file);
  // The limit is that of a signed 32-bit value, the same as in RamGetPos, although the result is
  // unsigned.
  if (s > 0x7FFFFFFF) return kASErrFileTooBig;
  *size = static_cast<ASUns32>(s);
  return 0;
}

// Returns bytes, not items: with 10 bytes left, size 4 and count 3 give 10. RamWrite returns whole
// items.
ASUns32 RamRead(void* buf, ASUns32 size, ASUns32 count, ASMDFile h, ASErrorCode* err) {
  *err = 0;
  if (!h) {
    *err = kASErrFileNotFound;
    return 0;
  }
  FileItem* item = Item(h);
  if (!(item->mode & kASFileModeRead)) {
    *err = kASErrFileWrite;
    return 0;
  }
  // Multiplied in 64 bits and capped, so the byte count fits the 32-bit return value.
  ASUns64 total = std::min<ASUns64>(ASUns64{size} * count, 0xFFFFFFFF);
  ASUns64 got = 0;
  if (ASCatchToCode([&] { got = Read(item->file, item->position, buf, total); })) {
    *err = kASErrFileIO;
    return 0;
  }
  item->position += got;
  return static_cast<ASUns32>(got);
}

ASUns32 RamWrite(const void* buf, ASUns32 size, ASUns32 count, ASMDFile h, ASErrorCode* err) {
  *err = 0;
  if (!h) {
    *err = kASErrFileNotFound;
    return 0;
  }
  FileItem* item = Item(h);
  if (!(item->mode & kASFileModeWrite)) {
    *err = kASErrFileWrite;
    return 0;
  }
  ASUns64 total = std::min<ASUns64>(ASUns64{size} * count, 0xFFFFFFFF);
  if (ASCatchToCode([&] { Write(item->file, item->position, buf, total); })) {
    *err = kASErrFileWrite;
    return 0;
  }
  item->position += total;
  // Three items of 4 bytes give 12 / 4 = 3; a zero item size returns 0 instead of dividing by it.
  return size ? static_cast<ASUns32>(total / size) : 0;
}

// The name disappears at once, while open handles keep working on the detached file until the last
// one closes.
ASErrorCode RamRemove(ASPathName path) {
  if (!path) return kASErrFileNotFound;
  MemFile* doomed = nullptr;
  {
    std::lock_guard<std::mutex> hold(gMapLock);
    if (!gMap) return kASErrFileNotFound;
    auto it = gMap->find(P(path));
    if (it == gMap->end()) return kASErrFileNotFound;
    doomed = Detach(it->second);
    gMap->erase(it);
  }
  if (doomed) Destroy(doomed);
  return 0;
}

// A file already at the new name is replaced; its open handles keep the old contents. Handles on
// the renamed file stay valid because they hold the MemFile, not the name.
ASErrorCode RamRename(ASMDFile*, ASPathName oldPath, ASPathName newPath) {
  if (!oldPath || !newPath) return kASErrFileNotFound;
  MemFile* doomed = nullptr;
  {
    std::lock_guard<std::mutex> hold(gMapLock);
    if (!gMap) return kASErrFileNotFound;
    auto it = gMap->find(P(oldPath));
    if (it == gMap->end()) return kASErrFileNotFound;
    MemFile* f = it->second;
    std::string to = P(newPath);
    // Must come before the erase, as renaming a file to its own name would otherwise go on to
    // change the map.
    if (to == it->first) return 0;
    gMap->erase(it);
    auto there = gMap->find(to);
    if (there != gMap->end()) {
      doomed = Detach(there->second);
      there->second = f;
    } else {
      (*gMap)[to] = f;
    }
    f->name = to;
  }
  if (doomed) Destroy(doomed);
  return 0;
}

// Compares spellings only, so two different spellings of one location count as different.
ASBool RamIsSameFile(ASMDFile, ASPathName a, ASPathName b) {
  return a && b && std::strcmp(P(a), P(b)) == 0;
}

ASErrorCode RamGetName(ASPathName path, char* buf, ASUns32 size) {
  if (!path || !buf) return kASErrFileGeneral;
  const char* s = P(path);
  const char* slash = std::strrchr(s, '/');
  const char* back = std::strrchr(s, '\\');
  // The later of the two separators wins, so "a/b\c" gives "c"; a path ending in a separator gives
  // an empty name.
  const char* name = std::max(slash ? slash + 1 : s, back ? back + 1 : s);
  size_t n = std::strlen(name);
  // The name must fit with its terminator; it is never cut short.
  if (n + 1 > size) return kASErrFileGeneral;
  std::memcpy(buf, name, n + 1);
  return 0;
}

// Only makes up a name: it creates no file and does not look in the map. The first call near
// "a/b.pdf" gives "a/Lark00000001", keeping the separator found there.
ASPathName RamGetTempPathName(ASPathName near) {
  std::string folder;
  char sep = '\\';
  if (near) {
    std::string p = P(near);
    size_t at = p.find_last_of("/\\");
    // With no folder part, or a separator only at the start, the name goes under "." with a
    // backslash.
    if (at == std::string::npos || at == 0) {
      folder.assign(1, '.');
    } else {
      folder = p.substr(0, at);
      sep = p[at];
    }
  }
  char name[] = "Lark00000000";
  {
    std::lock_guard<std::mutex> hold(gRamLock);
    ASUns32 value = gTempCounter++;
    if (value != 0xFFFFFFFF) std::snprintf(name + 4, 9, "%08X", value + 1);
  }
  return AsPath(ASFilesStrDup(folder + sep + name));
}

ASPathName RamCopyPathName(ASPathName path) { return AsPath(ASFilesStrDup(P(path))); }
void RamDisposePathName(ASPathName path) { ASFreeThunk(path); }

// Serves both directions, as both forms are handled alike here. A path not starting with a
// separator is put after the folder of `relative`: "b.pdf" against "/x/a.pdf" gives "/x/b.pdf".
// "../" steps are not resolved.
char* RamDIConvert(const char* s, ASPathName relative) {
  if (!s) return nullptr;
  if (relative && s[0] != '/' && s[0] != '\\') {
    std::string rel = P(relative);
    size_t at = rel.find_last_of("/\\");
    return ASFilesStrDup((at == std::string::npos ? std::string() : rel.substr(0, at + 1)) + s);
  }
  return ASFilesStrDup(s);
}

char* RamDIPathFromPath(ASPathName path, ASPathName relative) {
  return RamDIConvert(P(path), relative);
}

ASPathName RamPathFromDIPath(const char* di, ASPathName relative) {
  return AsPath(RamDIConvert(di, relative));
}

ASAtom RamGetFileSysName() { return ASAtomFromString("Ram"); }

// A constant, whatever the files use at the moment.
ASUns32 RamGetStorageFreeSpace(ASPathName) { return 0x3200000; }

// Accepts only the type named "Cstring", whose data is read as a C string.
ASPathName RamCreatePathName(ASAtom type, const void* data, const void*) {
  const char* name = ASAtomGetString(type);
  if (!name || std::strcmp(name, "Cstring") != 0) return nullptr;
  return AsPath(ASFileSysDOSFullPath(static_cast<const char*>(data)));
}

ASFileSysProcs MakeRamTable() {
  // Zeroed first, so callbacks not assigned below are null.
  ASFileSysProcs t{};
  t.size = sizeof(ASFileSysProcs);
  t.open = RamOpen;
  // Both open entries share one function because a handle's position is 64 bits wide either way.
  t.open64 = RamOpen;
  t.close = RamClose;
  t.flush = RamFlush;
  t.setPos = RamSetPos;
  t.setPos64 = RamSetPos64;
  t.getPos = RamGetPos;
  t.getPos64 = RamGetPos64;
  t.setEOF = RamSetEOF;
  t.setEOF64 = RamSetEOF64;
  t.getEOF = RamGetEOF;
  t.getEOF64 = RamGetEOF64;
  t.read = RamRead;
  t.write = RamWrite;
  t.remove = RamRemove;
  t.rename = RamRename;
  t.isSameFile = RamIsSameFile;
  t.getName = RamGetName;
  t.getTempPathName = RamGetTempPathName;
  t.copyPathName = RamCopyPathName;
  t.diPathFromPath = RamDIPathFromPath;
  t.pathFromDIPath = RamPathFromDIPath;
  t.disposePathName = RamDisposePathName;
  t.getFileSysName = RamGetFileSysName;
  t.getStorageFreeSpace = RamGetStorageFreeSpace;
  t.createPathName = RamCreatePathName;
  return t;
}

ASFileSysProcs gRamTable = MakeRamTable();

}  // namespace

// Must be called before files can be opened, as the map exists only from here on, and again after
// termination. Creating the map also sets the limit to 512 blocks, or 4 MB, replacing any limit
// set earlier.
ASFileSys ASGetRamFileSys() {
  std::lock_guard<std::mutex> hold(gMapLock);
  if (!gMap) {
    gMap = new std::map<std::string, MemFile*>();
    std::lock_guard<std::mutex> ram(gRamLock);
    gLimit = 512;
  }
  return &gRamTable;
}

// Converts to 8 KB blocks, so 4096 gives 512; results of 0 mean no limit. A lower limit evicts
// nothing by itself but takes effect when a block next has to be brought into memory.
void ASRamFileSysSetLimit(ASInt32 kilobytes) {
  std::lock_guard<std::mutex> hold(gRamLock);
  gLimit = kilobytes > 0 ? static_cast<ASUns32>(kilobytes / 8) : 0;
}

// Afterwards opens fail until ASGetRamFileSys makes a new map, while handles still open go on
// working without a limit on memory.
void ASRamFileSysTerminate() {
  std::vector<MemFile*> doomed;
  {
    std::lock_guard<std::mutex> hold(gMapLock);
    if (gMap) {
      // Files nobody holds open are destroyed; open ones at their last close.
      for (auto& entry : *gMap) {
        if (MemFile* f = Detach(entry.second)) doomed.push_back(f);
      }
      delete gMap;
      gMap = nullptr;
    }
  }
  // Runs after the map lock is released and before gRamLock is taken below, because Destroy takes
  // that lock itself.
  for (MemFile* f : doomed) Destroy(f);
  std::lock_guard<std::mutex> hold(gRamLock);
  // The swap file goes once no block (of a file still open) can need it.
  if (gLiveBlocks == 0) {
    if (gSwapFd >= 0) ::close(gSwapFd);
    gSwapFd = -1;
    // Slot numbers are places in the closed file, so the counter and the free list must be reset
    // together with it.
    gSlotCounter = 0;
    gFreeSlots.clear();
    gFreeSlots.shrink_to_fit();
  }
  gLimit = 0;
}

RamStats ASRamFileSysStats() {
  std::lock_guard<std::mutex> hold(gRamLock);
  RamStats s;
  s.residentBlocks = gResident;
  s.limit = gLimit;
  // Slots ever taken in the current swap file, free ones included.
  s.swapSlots = gSlotCounter;
  return s;
}

// Counts blocks whether in memory, swapped out or not yet filled. An unknown name and an empty
// file both give 0.
ASUns64 ASRamFileSysBlockCount(const char* name) {
  std::lock_guard<std::mutex> hold(gMapLock);
  if (!gMap) return 0;
  auto it = gMap->find(name);
  return it == gMap->end() ? 0 : it->second->blocks.size();
}
