// Named resources: first from the client's locator, then the CMap files.
#include <atomic>

#include "support/streams/as_stm_record.h"
#include "support/text/as_progress.h"
#include "support/text/text_private.h"

namespace {

// Finds a named resource by asking the calling thread's locator first and, for kind 0 alone, the
// CMap procedures after it. The locator pointer sits in the thread's text state, while the CMap
// record is one atomic pointer shared by all threads. Only pointers are stored, so both records
// must outlive their use here.
std::atomic<const ASCMapFileProcs*> gCMapFiles{nullptr};

// The client's stream, read whole into a private copy; null when fewer bytes arrive.
char* ReadFromLocator(const ResourceLocatorProcs* loc, const char* name, ASInt32 kind,
                      ASInt32 flags, ASInt32* lengthOut) {
  if (!loc || !loc->read) return nullptr;
  ASInt32 length = 0;
  ASStm stream = nullptr;
  void* handle = loc->read(name, kind, flags, &length, loc->clientData, &stream);
  char* copy = nullptr;
  if (stream && length > 0) {
    // The extra byte holds a terminating zero that the reported length leaves out.
    copy = static_cast<char*>(ASMalloc(static_cast<ASSize>(length) + 1));
    if (copy) {
      const uint32_t got = ASStmRead(copy, 1, static_cast<uint32_t>(length), stream);
      if (got == static_cast<uint32_t>(length)) {
        copy[length] = 0;
        *lengthOut = length;
      } else {
        ASFree(copy);
        copy = nullptr;
      }
    }
  }
  // Runs after the copy and also after a failed read, so the client can release what it handed
  // out, even a handle that came without a stream.
  if (loc->done && (handle || stream)) loc->done(stream, handle, loc->clientData);
  return copy;
}

}  // namespace

void ASSetThreadResourceLocator(const ResourceLocatorProcs* locator) {
  if (ASTextThreadState* t = ASTextThreadStateGet()) t->resourceLocator = locator;
}

const ResourceLocatorProcs* ASGetThreadResourceLocator() {
  ASTextThreadState* t = ASTextThreadStateGet();
  return t ? t->resourceLocator : nullptr;
}

void ASSetCMapFileProcs(const ASCMapFileProcs* procs) { gCMapFiles.store(procs); }

char* ASLoadNamedResource(const char* name, ASInt32 kind, ASInt32* lengthOut, ASInt32 flags) {
  ASInt32 scratch = 0;
  // A null lengthOut is pointed at a local, so the code below can write through it unchecked.
  if (!lengthOut) lengthOut = &scratch;
  *lengthOut = 0;
  if (!name) return nullptr;
  if (char* found = ReadFromLocator(ASGetThreadResourceLocator(), name, kind, flags, lengthOut))
    return found;
  const ASCMapFileProcs* cmaps = gCMapFiles.load();
  if (kind != 0 || !cmaps || !cmaps->load) return nullptr;
  char* block = cmaps->load(name, lengthOut);
  // Whatever load wrote, a null result goes with length 0.
  if (!block) *lengthOut = 0;
  return block;
}

void ASDropCMapTable() {
  const ASCMapFileProcs* cmaps = gCMapFiles.load();
  if (cmaps && cmaps->destroyTable) cmaps->destroyTable();
}
