// Per-thread state of the file layer, its start and stop, clocks and heap strings.
#include <chrono>
#include <cstring>
#include <new>

#include "support/core/as_dates.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"
#include "support/files/as_files_private.h"

namespace {

ASUns32 SystemSeconds() { return ASGetTimeSeconds(); }

ASUns32 SystemMillis() {
  using namespace std::chrono;
  // Cut to 32 bits, the count wraps after 2^32 ms, about 49.7 days, which ASGetTicks allows for.
  // The steady clock does not jump when the calendar time is changed.
  return static_cast<ASUns32>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Shared by all threads, unlike the state in ASFileThreadState.
ASFilesSecondsProc gSeconds = SystemSeconds;
ASFilesMillisProc gMillis = SystemMillis;

void DOSThreadStart(ASThreadContext*) {
  ASFilesPublishSupportEntries();
  ASDOSThreadInit();
}
void DOSThreadStop(ASThreadContext*) { ASDOSThreadTerm(); }
void OpenFilesStart(ASThreadContext*) { ASFileThreadInit(); }
void OpenFilesStop(ASThreadContext* context) {
  // The order matters: open files are cleaned up while their state exists, the range cache is
  // freed out of that state, and only then is it deleted. The pointer is cleared so that a later
  // ASFilesThread makes a new state.
  ASFileThreadCleanup();
  if (context->files) ASRangeCacheThreadFree(*context->files);
  delete context->files;
  context->files = nullptr;
}
void RangeCacheStop(ASThreadContext*) { ASRangeCacheThreadTerm(); }

const ASThreadModule kDOSThreadModule = {"DOS file system", kASStartDOSThread, DOSThreadStart,
                                         kASStopDOSThread, DOSThreadStop};
const ASThreadModule kOpenFilesModule = {"open files", kASStartOpenFiles, OpenFilesStart,
                                         kASStopOpenFiles, OpenFilesStop};
const ASThreadModule kRangeCacheModule = {"range cache", kASStartOpenFiles + 1, nullptr,
                                          kASStopRangeCache, RangeCacheStop};
AS_REGISTER_THREAD_MODULE(kDOSThreadModule);
AS_REGISTER_THREAD_MODULE(kOpenFilesModule);
AS_REGISTER_THREAD_MODULE(kRangeCacheModule);
const bool kPublished = ASFilesPublishSupportEntries();

}  // namespace

ASFileThreadState& ASFilesThread() {
  ASThreadContext& context = ASThreadContextOrRaise();
  if (!context.files) {
    // The nothrow form turns a failed allocation into this layer's raised error instead of
    // std::bad_alloc.
    context.files = new (std::nothrow) ASFileThreadState();
    if (!context.files) ASRaise(kASErrNoMemory);
  }
  return *context.files;
}

void ASFilesSetClocks(ASFilesSecondsProc seconds, ASFilesMillisProc millis) {
  gSeconds = seconds ? seconds : SystemSeconds;
  gMillis = millis ? millis : SystemMillis;
}
ASUns32 ASFilesNowSeconds() { return gSeconds(); }
ASUns32 ASFilesNowMillis() { return gMillis(); }

char* ASFilesStrDup(const char* s) {
  if (!s) return nullptr;
  size_t n = std::strlen(s);
  char* out = static_cast<char*>(ASMalloc(n + 1));
  if (out) std::memcpy(out, s, n + 1);
  return out;
}

// Goes through c_str, so the copy ends at the first zero byte inside the string.
char* ASFilesStrDup(const std::string& s) { return ASFilesStrDup(s.c_str()); }

char* ASFilesStrDupOrRaise(const std::string& s) {
  char* out = ASFilesStrDup(s);
  if (!out) ASRaise(kASErrNoMemory);
  return out;
}

bool ASFileSysHasEntry(const ASFileSysProcs* fs, ASUns32 k) {
  if (!fs || k < 1 || k > kASFileSysEntryCount) return false;
  // The entry must fit whole: with 8-byte pointers entry 5 starts at 40, so the size must be at
  // least 48.
  if (fs->size < ASFileSysEntryOffset(k) + sizeof(void*)) return false;
  void* entry;
  std::memcpy(&entry, reinterpret_cast<const char*>(fs) + ASFileSysEntryOffset(k), sizeof entry);
  return entry != nullptr;
}

void ASThreadFlagSet() { ASFilesThread().threadFlag = 1; }

ASUns32 ASGetTicks() {
  ASFileThreadState& t = ASFilesThread();
  // Dropping four bits leaves a 28-bit value. When the millisecond count wraps, the value falls
  // below the last one and the next step of the top four bits is added: 0x0FFFFFFF followed by 1
  // gives 0x10000001.
  ASUns32 value = ASFilesNowMillis() >> 4;
  if (value < t.tickLast) t.tickHigh += 0x10000000;
  t.tickLast = value;
  return value | t.tickHigh;
}
