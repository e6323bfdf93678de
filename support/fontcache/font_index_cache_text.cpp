// The cache's text form: version, blocks, entries and extra blocks, with save and load over files.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "support/fontcache/font_index_cache.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_scan.h"

using Tessel_NT_MT::CTesselStringAtom;

namespace {

// Turns a cache into a stream of decimal numbers and raw bytes, and back: version, blocks,
// entries, then three extra blocks. Entries refer to blocks by position, so the blocks come first
// and their order must be kept in both directions. Reading builds new tables aside and moves them
// into the cache only once the whole stream has parsed. Save and load wrap this around the file
// that the last load named.
constexpr ASInt32 kVersion = 3;
// Blocks are read in doubling steps, so a size from the file costs memory only as its bytes arrive.
constexpr ASInt32 kReadStep = 0x10000;

void WriteBytes(ASStm out, const void* data, size_t size) {
  if (size) ASStmWrite(data, 1, static_cast<uint32_t>(size), out);
}

// The size, the 0x00 separator and the bytes. A line break ends non-empty bytes, or bytes ending
// in digits would run into the next number; the reader skips it as white space before a number.
void WriteSized(ASStm out, const void* data, size_t size) {
  ASStmFPrintf(out, "%d", static_cast<ASInt32>(size));
  ASStmPutByte(0, out);
  WriteBytes(out, data, size);
  if (size) ASStmPutByte('\n', out);
}

bool ScanInt(ASStm in, const char* format, ASInt32* value) {
  return ASStmFScanf(in, format, value) == 1;
}

// "%d", then the one separator byte; the size must fit the limit.
bool ScanSize(ASStm in, ASInt32 limit, ASInt32* size) {
  // The separator is consumed without checking its value, so one function serves both the 0x00
  // after a block size and the space after a name length.
  return ScanInt(in, "%d", size) && ASStmGetc(in) != -1 && *size >= 0 && *size <= limit;
}

// size bytes into a malloc block that doubles as they arrive; null when the data ends early.
void* ReadBytes(ASStm in, ASInt32 size) {
  void* data = nullptr;
  size_t capacity = 0;
  ASInt32 have = 0;
  while (have < size) {
    if (static_cast<size_t>(have) == capacity) {
      // Doubles from 0x10000 and is cut to the size: 300001 bytes take capacities of 65536,
      // 131072, 262144 and 300001.
      capacity =
          std::min<size_t>(static_cast<size_t>(size), std::max<size_t>(kReadStep, capacity * 2));
      void* grown = std::realloc(data, capacity);
      // A failed realloc leaves the old block allocated; it is freed below because have is still
      // short of size.
      if (!grown) break;
      data = grown;
    }
    const auto want = static_cast<uint32_t>(capacity - static_cast<size_t>(have));
    const uint32_t got = ASStmRead(static_cast<char*>(data) + have, 1, want, in);
    have += static_cast<ASInt32>(got);
    if (got != want) break;
  }
  // A size of 0 would also give null here, which callers take as failure, so they handle 0 before
  // calling.
  if (have == size) return data;
  std::free(data);
  return nullptr;
}

bool ReadBlock(ASStm in, std::unique_ptr<CTesselSharedBuffer>& out) {
  ASInt32 size = 0;
  if (!ScanSize(in, kFontIndexMaxBlock, &size)) return false;
  if (size == 0) {
    out = std::make_unique<CTesselSharedBuffer>();
    return true;
  }
  void* data = ReadBytes(in, size);
  if (!data) return false;
  // The buffer takes over the bytes and releases them with std::free, which matches the realloc in
  // ReadBytes.
  TesselSharedBuff buffer = TesselSharedBuffNew(static_cast<size_t>(size), data, &std::free, 0);
  if (!buffer) return false;  // the data went with the refusal
  out = std::make_unique<CTesselSharedBuffer>(buffer);
  return out->Data() != nullptr;
}

bool ReadEntry(ASStm in, ASUns32 blockCount, FontIndexEntry& entry) {
  ASInt32 length = 0;
  if (!ScanSize(in, kFontIndexMaxName, &length) || length < 1) return false;
  // The longest accepted name, 511 bytes, leaves one byte for the terminator.
  char name[kFontIndexMaxName + 1];
  if (ASStmRead(name, 1, static_cast<uint32_t>(length), in) != static_cast<uint32_t>(length))
    return false;
  name[length] = 0;
  entry.name = CTesselStringAtom(name);
  ASInt32 number = 0;
  if (entry.name.Empty() || ASStmFScanf(in, "\n%d\n%d\n", &entry.type, &number) != 2) return false;
  // Blocks are already read, so the number can be checked at once: with one block only 0 passes.
  if (number < 0 || static_cast<ASUns32>(number) >= blockCount) return false;
  entry.blockNumber = static_cast<ASUns32>(number);
  // The flag is not part of the text form, so a loaded entry starts with 0.
  entry.flag = 0;
  return true;
}

bool ReadExtra(ASStm in, FontIndexExtraBlock& extra) {
  ASInt32 size = 0;
  if (!ScanSize(in, kFontIndexMaxBlock, &size)) return false;
  extra = FontIndexExtraBlock{};
  if (size == 0) return true;
  void* data = ReadBytes(in, size);
  if (!data) return false;
  extra.data.reset(static_cast<ASUns8*>(data));
  extra.size = static_cast<ASUns32>(size);
  return true;
}

}  // namespace

void FontIndexCacheWrite(const FontIndexCache& cache, ASStm out) {
  ASStmFPrintf(out, "%d\n", kVersion);
  ASStmFPrintf(out, "%d\n", static_cast<ASInt32>(cache.blocks.size()));
  for (const auto& block : cache.blocks) WriteSized(out, block->Data(), block->Size());
  // The count is written ahead of the entries, so names are counted first with the same length
  // test as the loop below. If the two tests differed, the reader would look for the extra blocks
  // at the wrong place.
  ASInt32 written = 0;
  for (const FontIndexEntry& e : cache.entries) {
    const size_t n = e.name.Text() ? std::strlen(e.name.Text()) : 0;
    written += n >= 1 && n <= kFontIndexMaxName;
  }
  ASStmFPrintf(out, "%d\n", written);
  for (const FontIndexEntry& e : cache.entries) {
    const size_t n = e.name.Text() ? std::strlen(e.name.Text()) : 0;
    if (n < 1 || n > kFontIndexMaxName) continue;
    ASStmFPrintf(out, "%d ", static_cast<ASInt32>(n));
    WriteBytes(out, e.name.Text(), n);
    ASStmFPrintf(out, "\n%d\n%d\n", e.type, static_cast<ASInt32>(e.blockNumber));
  }
  // No count is written: the reader relies on the same array length of three.
  for (const FontIndexExtraBlock& extra : cache.extra)
    WriteSized(out, extra.data.get(), extra.size);
}

// A bad version or block count returns 0 with the cache untouched. Later failures empty the blocks
// and entries but leave the extra blocks as they were.
ASBool FontIndexCacheRead(FontIndexCache& cache, ASStm in) {
  ASInt32 version = 0;
  ASInt32 blockCount = 0;
  if (!ScanInt(in, "%d\n", &version) || version != kVersion) return 0;
  if (!ScanInt(in, "%d\n", &blockCount) || blockCount < 0) return 0;

  // Built aside, so a damaged file leaves an empty table rather than a partial one.
  std::vector<std::unique_ptr<CTesselSharedBuffer>> blocks;
  std::set<FontIndexEntry, FontIndexEntryOrder> entries;
  std::array<FontIndexExtraBlock, 3> extra;
  bool ok = true;
  // Nothing is reserved from blockCount, so a huge count costs no memory until blocks really
  // arrive.
  for (ASInt32 i = 0; ok && i < blockCount; ++i) {
    std::unique_ptr<CTesselSharedBuffer> block;
    ok = ReadBlock(in, block);
    if (ok) blocks.push_back(std::move(block));
  }
  ASInt32 entryCount = 0;
  ok = ok && ScanInt(in, "%d\n", &entryCount) && entryCount >= 0;
  for (ASInt32 i = 0; ok && i < entryCount; ++i) {
    FontIndexEntry entry;
    ok = ReadEntry(in, static_cast<ASUns32>(blocks.size()), entry);
    // The set sorts by atom handle, whatever the order in the file; a repeated (name, type) keeps
    // its first entry.
    if (ok) entries.insert(std::move(entry));
  }
  if (!ok) {
    FontIndexCacheClear(cache);
    return 0;
  }
  for (FontIndexExtraBlock& e : extra) {
    if (!ReadExtra(in, e)) {
      FontIndexCacheClear(cache);
      return 0;
    }
  }
  // Clearing first also resets the block lookup, whose keys point into the old blocks' bytes and
  // whose indexed count would make the next add skip new blocks.
  FontIndexCacheClear(cache);
  cache.blocks = std::move(blocks);
  cache.entries = std::move(entries);
  cache.extra = std::move(extra);
  return 1;
}

void FontIndexCacheSave() {
  FontIndexCache* cache = FontIndexCacheGet();
  if (!cache || !cache->cacheFile) return;
  ASFile file = nullptr;
  if (ASFileSysOpenFile(cache->fileSys, cache->cacheFile, kASFileModeWrite | kASFileModeCreate,
                        &file) != 0 ||
      !file)
    return;
  ASStm out = ASFileStmOpenWrite(file, 0);
  if (!out) {
    // The closer below does not exist yet, so the file is closed by hand before raising.
    ASFileClose(file);
    ASRaise(kASErrNoMemory);
  }
  struct Closer {
    ASStm out;
    ASFile file;
    ~Closer() {
      // The stream sits on top of the file, so it is closed first.
      ASStmClose(out);
      ASFileClose(file);
    }
  } closer{out, file};
  FontIndexCacheWrite(*cache, out);
}

ASBool FontIndexCacheLoad(ASFileSys fileSys, ASPathName path) {
  FontIndexCache& cache = *FontIndexCacheCreate();
  // The old path belongs to the old file system, so it is released before fileSys is overwritten.
  if (cache.cacheFile) ASFileSysReleasePathName(cache.fileSys, cache.cacheFile);
  cache.cacheFile = nullptr;
  cache.loaded = 0;
  if (!path) return 0;
  cache.fileSys = fileSys;
  // The path stays named even if the open below fails, so a later save can create the file.
  cache.cacheFile = ASFileSysCopyPathName(fileSys, path);
  ASFile file = nullptr;
  if (!cache.cacheFile ||
      ASFileSysOpenFile(fileSys, cache.cacheFile, kASFileModeRead | kASFileModeSequential, &file) !=
          0 ||
      !file)
    return 0;
  ASStm in = ASFileStmOpenRead(file, 8192);
  if (in) {
    cache.loaded = FontIndexCacheRead(cache, in);
    ASStmClose(in);
  }
  ASFileClose(file);
  return cache.loaded;
}
