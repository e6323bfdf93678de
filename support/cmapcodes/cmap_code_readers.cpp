// The one-byte and two-byte code readers and the release of shared converters.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "fonts/model/font_thread_state.h"
#include "support/cmapcodes/cmap_codes.h"

// Decodes character codes of one or two bytes from a caller's cursor and manages the lifetime of
// the reference-counted two-byte converters. The readers move the cursor and lower the remaining
// count together, and leave both alone when too few bytes are left. Converters can be listed in a
// cache hung on the thread's font state. Dropping the last reference takes a converter off that
// list and frees it, while teardown frees whatever is listed, regardless of counts.
struct ASCMapConverterCache {
  std::vector<ASSharedConverter*> converters;
  std::vector<char*> names;
  bool teardown = false;
};

namespace {

// Looks without creating, so counting or releasing never allocates a cache.
ASCMapConverterCache* ThreadCache() {
  ASThreadContext* context = ASGetThreadContext();
  return context && context->fonts ? context->fonts->converterCache : nullptr;
}

ASCMapConverterCache& ThreadCacheEnsure() {
  FontThreadState& fonts = FontThreadStateEnsure();
  if (!fonts.converterCache) {
    fonts.converterCache = new (std::nothrow) ASCMapConverterCache();
    if (!fonts.converterCache) ASRaise(kASErrNoMemory);
  }
  return *fonts.converterCache;
}

// The allocator pointer lives inside the block being freed, so it is copied out first.
void FreeConverter(ASSharedConverter* converter) {
  ASAllocatorObj* allocator = converter->allocator;
  allocator->procs->free(allocator, converter);
}

// ---- One byte per code ----

ASBool OneByteInfo(ASCodeReader* reader, const ASUns8** cursor, ASInt32* remaining, void*,
                   ASCodeInfo* info) {
  *info = ASCodeInfo{0, 0, 0, nullptr, 0, kASCodeValueName};
  // Running out of input still answers 1; a codeLength of 0 is what tells the caller that no code
  // was read.
  if (*remaining < 1) return 1;
  const ASUns8 byte = *(*cursor)++;
  --*remaining;
  info->code = byte;
  info->codeLength = 1;
  // The cast relies on base being the first member.
  const char* const* names = reinterpret_cast<ASOneByteCodeReader*>(reader)->names;
  if (names && names[byte]) {
    info->value = names[byte];
    info->valueLength = static_cast<ASUns32>(std::strlen(names[byte]));
  }
  return 1;
}

ASInt32 OneByteCopy(ASCodeReader*, const ASUns8** cursor, ASInt32* remaining, ASUns8* out,
                    ASInt32 outSize, ASInt32* status) {
  // Status and return value are the same whether or not a byte was copied; only the cursor and the
  // remaining count show it.
  if (status) *status = 0;
  if (out && outSize >= 1 && *remaining >= 1) {
    out[0] = *(*cursor)++;
    --*remaining;
  }
  return 1;
}

// A 0 can be a real zero byte or the end of input, so check the remaining count before the call.
ASUns32 OneByteRead(ASCodeReader*, const ASUns8** cursor, ASInt32* remaining) {
  if (*remaining < 1) return 0;
  --*remaining;
  return *(*cursor)++;
}

ASInt32 OneBytePerCode() { return 1; }
void OneByteRelease(ASCodeReader* reader) { ASFree(reader); }

const ASCodeReaderProcs kOneByteProcs = {OneByteInfo, OneByteCopy, OneByteRead, OneBytePerCode,
                                         OneByteRelease};

// ---- Two bytes per code (shared converters) ----

ASBool TwoByteInfo(ASCodeReader*, const ASUns8** cursor, ASInt32* remaining, void*,
                   ASCodeInfo* info) {
  *info = ASCodeInfo{0, 0, 0, nullptr, 0, kASCodeValueCode};
  // A lone last byte is never consumed, so a loop that waits for remaining to reach 0 would not
  // end on odd input.
  if (*remaining < 2) return 1;
  const ASUns8* c = *cursor;
  // High byte first: 0x01 0x02 gives 0x0102.
  info->code = static_cast<ASUns32>(c[0]) << 8 | c[1];
  info->codeLength = 2;
  // The pointer field carries the code number itself and must not be dereferenced.
  info->value = reinterpret_cast<const void*>(static_cast<uintptr_t>(info->code));
  info->valueLength = 2;
  *cursor += 2;
  *remaining -= 2;
  return 1;
}

ASInt32 TwoByteCopy(ASCodeReader*, const ASUns8** cursor, ASInt32* remaining, ASUns8* out,
                    ASInt32 outSize, ASInt32* status) {
  if (status) *status = 0;
  if (out && outSize >= 2 && *remaining >= 2) {
    out[0] = (*cursor)[0];
    out[1] = (*cursor)[1];
    *cursor += 2;
    *remaining -= 2;
  }
  return 2;
}

ASUns32 TwoByteRead(ASCodeReader*, const ASUns8** cursor, ASInt32* remaining) {
  if (*remaining < 2) return 0;
  const ASUns32 code = static_cast<ASUns32>((*cursor)[0]) << 8 | (*cursor)[1];
  *cursor += 2;
  *remaining -= 2;
  return code;
}

ASInt32 TwoBytePerCode() { return 2; }

void SharedConverterRelease(ASCodeReader* reader) {
  auto* converter = reinterpret_cast<ASSharedConverter*>(reader);
  if (--converter->refCount > 0) return;
  // An uncached converter goes straight back to its allocator, without a look at the list.
  if (converter->noCache) {
    FreeConverter(converter);
    return;
  }
  ASCMapConverterCache* cache = ThreadCache();
  // Teardown still needs the block after this call returns, so it must not be freed here.
  if (cache && cache->teardown) return;  // the cache frees everything
  if (cache) {
    // The list holds bare pointers that add no reference, so a stale entry would have teardown
    // touch freed memory.
    auto it = std::find(cache->converters.begin(), cache->converters.end(), converter);
    if (it != cache->converters.end()) cache->converters.erase(it);
  }
  FreeConverter(converter);
}

const ASCodeReaderProcs kTwoByteProcs = {TwoByteInfo, TwoByteCopy, TwoByteRead, TwoBytePerCode,
                                         SharedConverterRelease};

void ConverterThreadStop(ASThreadContext* context) {
  // Runs first, so the font state no longer points at a cache when its release is tried.
  ASCMapConverterCacheTeardown();
  FontThreadStateReleaseIfEmpty(context);
}
// Before the font record itself goes.
const ASThreadModule kConverterThreadModule = {"cmapconverters", 0, nullptr, 0x7FFD0000,
                                               ConverterThreadStop};
AS_REGISTER_THREAD_MODULE(kConverterThreadModule);

}  // namespace

ASOneByteCodeReader* ASOneByteCodeReaderNew(const char* const* names) {
  auto* reader = static_cast<ASOneByteCodeReader*>(ASCalloc(1, sizeof(ASOneByteCodeReader)));
  if (!reader) return nullptr;
  reader->base.procs = &kOneByteProcs;
  reader->names = names;
  return reader;
}

// The caller owns the single starting reference. The allocator is stored because the same object
// must take the block back.
ASSharedConverter* ASSharedConverterNew(ASAllocatorObj* allocator, ASUns32 key, ASUns16 noCache) {
  if (!allocator) allocator = ASDefaultAllocatorObj();
  auto* converter = static_cast<ASSharedConverter*>(
      allocator->procs->calloc(allocator, 1, sizeof(ASSharedConverter)));
  if (!converter) return nullptr;
  converter->base.procs = &kTwoByteProcs;
  converter->refCount = 1;
  converter->key = key;
  converter->allocator = allocator;
  converter->noCache = noCache;
  return converter;
}

const ASCodeReaderProcs* ASTwoByteCodeReaderProcs() { return &kTwoByteProcs; }

// Leaves the reference count as it is. List a converter once only, since release erases a single
// entry.
void ASCMapConverterCacheAdd(ASSharedConverter* converter) {
  ASCMapConverterCache& cache = ThreadCacheEnsure();
  try {
    cache.converters.push_back(converter);
  } catch (const std::bad_alloc&) {
    ASRaise(kASErrNoMemory);
  }
}

ASInt32 ASCMapConverterCacheCount() {
  ASCMapConverterCache* cache = ThreadCache();
  return cache ? static_cast<ASInt32>(cache->converters.size()) : 0;
}

// Takes ownership at the call: the name is freed on failure too, so the caller must not free it
// after a raise.
void ASCMapConverterNameAdd(char* name) {
  ASCMapConverterCache* cache = nullptr;
  try {
    cache = &ThreadCacheEnsure();
    cache->names.push_back(name);
  } catch (const std::bad_alloc&) {
    ASFree(name);
    ASRaise(kASErrNoMemory);
  } catch (...) {
    ASFree(name);
    throw;
  }
}

void ASCMapConverterCacheTeardown() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->fonts || !context->fonts->converterCache) return;
  ASCMapConverterCache* cache = context->fonts->converterCache;
  cache->teardown = true;
  // Moved out, so the loop walks a vector that no release can change.
  const std::vector<ASSharedConverter*> converters = std::move(cache->converters);
  for (ASSharedConverter* converter : converters) {
    // An uncached converter that found its way in goes back to its allocator on release.
    const bool releaseFrees = converter->noCache != 0;
    // Forces the last-reference path: with a count of 2, release would only decrement and return.
    // The noCache flag was read beforehand because release may free the block.
    converter->refCount = 1;
    converter->base.procs->release(&converter->base);
    // For a cached converter, release stopped at the teardown flag, leaving the block to be freed
    // here.
    if (!releaseFrees) FreeConverter(converter);
  }
  cache->teardown = false;
  for (char* name : cache->names) ASFree(name);
  delete cache;
  context->fonts->converterCache = nullptr;
}
