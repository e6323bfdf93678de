// The per-thread library start and stop: the first thread's process-wide part (context slots,
// binder client, served interfaces), then the thread's modules in stages, unwound by stage when a
// step fails; the last stop of a thread takes them down in reverse.
#include <atomic>
#include <cstring>

#include "cos/cos_xml.h"
#include "frame/binder/tessel_binding.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "frame/core/core_private.h"
#include "frame/lifecycle/frame_lifecycle_private.h"
#include "frame/start/core_start.h"
#include "platform/win32/win32_codepage.h"
#include "security/contexts/as_crypto_contexts.h"
#include "security/standard/std_security.h"
#include "support/cmaps/cmap_folders.h"
#include "support/core/as_memory.h"
#include "support/files/as_files.h"
#include "support/notify/as_notify.h"
#include "support/text/as_text.h"

namespace {

constexpr uint32_t kStartRecMaxSize = 0x40000;
// 4 << 20 is 4194304 bytes. FrameApplyCacheSizes calls the same setter again after the start that
// brings the process-wide count to 1.
constexpr ASInt32 kThreadImageCache = 4 << 20;
constexpr uint32_t kDeterministicFlag = 0x10;

// Guarded by the start lock.
int32_t gClientCount = 0;

// The private table's stop entry reaches the stop through the core.
const bool gStopInstalled = [] {
  CoreSetThreadLibraryStopProc(&FrameThreadStop);
  return true;
}();

std::atomic<int32_t> gFailStep{0};
std::atomic<ASErrorCode> gFailCode{0};

// Works once: the step is cleared before the raise, so the next start runs through.
void MaybeFail(int32_t step) {
  if (gFailStep.load() != step) return;
  gFailStep.store(0);
  ASRaise(gFailCode.load());
}

// Null stays null. The block is zeroed and one unit longer than the text, so the copy ends in a
// zero although only n units are copied.
ASUns16* WideDup(const ASUns16* text) {
  if (!text) return nullptr;
  size_t n = 0;
  while (text[n]) ++n;
  auto* copy = static_cast<ASUns16*>(ASProcessCallocOrRaise(n + 1, sizeof(ASUns16)));
  std::memcpy(copy, text, n * sizeof(ASUns16));
  return copy;
}

void FreeWideList(ASUns16** list, int32_t count) {
  if (!list) return;
  for (int32_t i = 0; i < count; ++i) ASProcessFree(list[i]);
  ASProcessFree(list);
}

void FreeStartCopy(FrameThreadState& t) {
  LibraryStartRec& c = t.startCopy;
  FreeWideList(c.dirs, c.count);
  FreeWideList(c.secondDirs, c.count);
  ASProcessFree(c.extraText1);
  ASProcessFree(c.extraText2);
  // Cleared so that a second call finds nothing to free: UnwindStart and ReleaseThreadState both
  // come through here for the same thread.
  c = LibraryStartRec{};
}

// The directory strings become the copy's own; a failure leaves what was made for the free.
void CopyDirectories(FrameThreadState& t, const LibraryStartRec& record) {
  LibraryStartRec& c = t.startCopy;
  const int32_t count = record.dirs ? record.count : 0;
  c.count = 0;
  if (count <= 0) return;
  c.dirs = static_cast<ASUns16**>(ASProcessCallocOrRaise(count, sizeof(ASUns16*)));
  if (record.secondDirs)
    c.secondDirs = static_cast<ASUns16**>(ASProcessCallocOrRaise(count, sizeof(ASUns16*)));
  // Set only once the arrays exist. Their entries start as null, so if a copy raises halfway,
  // FreeStartCopy meets finished strings and nulls but no stray pointers.
  c.count = count;
  for (int32_t i = 0; i < count; ++i) {
    c.dirs[i] = WideDup(record.dirs[i]);
    if (record.secondDirs) c.secondDirs[i] = WideDup(record.secondDirs[i]);
  }
  c.extraText1 = WideDup(record.extraText1);
  c.extraText2 = WideDup(record.extraText2);
}

void ServeInterfaces() {
  FrameServePersistDataStore();
  FrameServePrintPortInterface();
}

void WithdrawInterfaces() {
  // Reverse order of ServeInterfaces, each caught on its own so that an error in the first does
  // not skip the second.
  ASCatchToCode([] { FrameWithdrawPrintPortInterface(); });
  ASCatchToCode([] { FrameWithdrawPersistDataStore(); });
}

// The process-wide end when no thread is left started.
void EndProcessPart() {
  // Undoes the process-wide steps of FrameThreadStart in reverse: there the thread slots come
  // first, then the binder client, then the interfaces.
  WithdrawInterfaces();
  TesselBindEnd();
  ASTlsTerm();
}

void ReleaseThreadState(ASThreadContext* context) {
  if (!context || !context->frame) return;
  FreeStartCopy(*context->frame);
  ASProcessFree(context->frame);
  context->frame = nullptr;
}

// Stage 0 until step 6, stage 1 until step 12, stage 2 from then on.
void PerThreadStart(const LibraryStartRec& record, FrameStartPair* pair, int32_t& stage) {
  // FrameThreadStart has already made the context and its frame, so there is no null check. The
  // stage goes out by reference, so it survives a raise and tells UnwindStart how far to go back.
  FrameThreadState& t = *FrameThread();
  MaybeFail(1);
  t.getProc = pair->getProc;
  // The font engine gives no font sets yet: the holder stays empty.
  t.fontSetHolder = nullptr;
  pair->fontSet = t.fontSetHolder;
  MaybeFail(2);
  ASThreadHeapCreate();
  MaybeFail(3);
  ThreadFontEngineRecEnsure(pair->getProc);
  if (!TesselBindStart(pair->getProc)) ASRaise(kFrameErrBinderClient);
  MaybeFail(4);
  ASSetErrorStringProc(&FrameErrorTextProc);
  MaybeFail(5);
  ASSupportInit((record.flags & kDeterministicFlag) ? 1 : 0);
  MaybeFail(6);
  t.startCopy.size = record.size;
  t.startCopy.flags = record.flags;
  t.startCopy.locator = record.locator;
  ASSetThreadResourceLocator(record.locator);
  stage = 1;
  MaybeFail(7);
  CoreSetHostScript(ASCodePageToCharSet(static_cast<ASInt32>(Win32GetACP())), nullptr);
  MaybeFail(8);
  // The strings must become the thread's own: those StartLocked passes in belong to its
  // WidenedDirs and are freed when it returns.
  CopyDirectories(t, record);
  static const CMapStartDirProcs kCMapDirs = {&FrameThreadResourceDirs, &FrameNarrowDirectory};
  CMapSetStartDirProcs(&kCMapDirs);
  MaybeFail(9);
  Notify_Init();
  MaybeFail(10);
  // The RAM file system takes the temporary files while the core starts; the last step of the
  // start switches to the default one.
  ASSetTempFileSys(ASGetRamFileSys());
  MaybeFail(11);
  CoreStart(nullptr);
  CoreSetImageCacheSize(kThreadImageCache);
  // Set only after CoreStart has returned: an error inside it leaves stage 1, and UnwindStart then
  // does not call CoreStop.
  stage = 2;
  MaybeFail(12);
  t.securityHandler = PDSecurityHandlerRecNew();
  MaybeFail(13);
  t.qorlPriv = QorlPrivServerCreate();
  MaybeFail(14);
  ASSetTempFileSys(ASGetDefaultFileSys());
}

// Undoes a failed per-thread start from its stage; the context and, for the first thread, the
// process-wide part go too.
void UnwindStart(int32_t stage, FrameStartPair* pair) {
  ASCatchToCode([] { CoreFrontEndStop(); });
  FrameThreadState* t = FrameThread();
  if (stage >= 2) {
    ASCatchToCode([] { CoreStop(); });
    if (t) {
      ASCatchToCode([&] { PDSecurityHandlerRecFree(t->securityHandler); });
      t->securityHandler = nullptr;
    }
    ASCatchToCode([] { Notify_Terminate(); });
  }
  if (t && stage >= 1) FreeStartCopy(*t);
  if (t) t->fontSetHolder = nullptr;
  pair->fontSet = nullptr;
  ASCatchToCode([] { ASSupportTerm(); });
  ASCatchToCode([] { ThreadFontEngineRecRelease(); });
  // The failing thread has not been counted yet, so 0 means that no other thread is started.
  if (gClientCount == 0) ASCatchToCode([] { ASRamFileSysTerminate(); });
  ASCatchToCode([] { ASThreadHeapDestroy(); });
  ReleaseThreadState(ASGetThreadContext());
  // Must precede EndProcessPart, whose ASTlsTerm ends the thread slots. FrameThreadStop keeps the
  // same order.
  ASThreadContextDestroy();
  if (gClientCount == 0) EndProcessPart();
}

}  // namespace

void FrameTestFailThreadStartStep(int32_t step, ASErrorCode code) {
  // The code is stored first, so a thread that sees the step also sees the code that belongs to
  // it.
  gFailCode.store(code);
  gFailStep.store(step);
}

int32_t FrameClientCount() {
  std::lock_guard<std::recursive_mutex> hold(FrameStartLock());
  return gClientCount;
}

int32_t FrameThreadStartCount() {
  FrameThreadState* t = FrameThread();
  return t ? t->startCount : 0;
}

const ASUns16* const* FrameThreadResourceDirs(int32_t* count) {
  FrameThreadState* t = FrameThread();
  if (count) *count = t ? t->startCopy.count : 0;
  return t ? t->startCopy.dirs : nullptr;
}

char* FrameNarrowDirectory(const ASUns16* dir) {
  size_t n = 0;
  while (dir && dir[n]) ++n;
  auto* bytes = static_cast<char*>(ASMallocOrRaise(n + 1));
  // Each unit came from one byte, so its low half gives that byte back.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(dir[i] & 0xFF);
  bytes[n] = 0;
  return bytes;
}

ASErrorCode FrameThreadStart(LibraryStartRec* record, FrameStartPair* pair) {
  std::lock_guard<std::recursive_mutex> hold(FrameStartLock());
  if (!pair) return kASErrBadParm;
  // The process-wide part runs when no thread is started; each failure below undoes the steps that
  // came before it.
  if (gClientCount == 0) {
    if (!record || record->size <= offsetof(LibraryStartRec, extraText2) ||
        record->size > kStartRecMaxSize)
      return kASErrBadParm;
    if (const LibraryMemProcs* procs = record->memProcs) {
      // Accepted once per process; later sets are ignored.
      ASErrorCode ignored = 0;
      ASProcessMemSetProcs(procs->alloc, procs->realloc, procs->free, procs->available,
                           procs->clientData, &ignored);
    }
    if (!record->moduleHandle) record->moduleHandle = FrameModuleHandle();
    if (const ASErrorCode code = ASTlsInit()) return code;
    if (!TesselBindStart(pair->getProc)) {
      ASTlsTerm();
      return kFrameErrBinderClient;
    }
    if (const ASErrorCode code = ASCatchToCode([] { ServeInterfaces(); })) {
      EndProcessPart();
      return code;
    }
  }
  if (const ASErrorCode code = ASThreadContextCreate()) {
    if (gClientCount == 0) {
      ASRamFileSysTerminate();
      EndProcessPart();
    }
    return code;
  }
  ASThreadContext* context = ASGetThreadContext();
  // A repeated start finds the frame in place and keeps it. A new one is zeroed, which makes its
  // start count 0 and its pointers null.
  if (!context->frame) {
    context->frame = static_cast<FrameThreadState*>(ASProcessMalloc(sizeof(FrameThreadState)));
    if (!context->frame) {
      ASThreadContextDestroy();
      if (gClientCount == 0) EndProcessPart();
      return kASErrNoMemory;
    }
    std::memset(context->frame, 0, sizeof(FrameThreadState));
  }
  FrameThreadState& t = *context->frame;
  if (record && record->memProcs) t.memClientData = record->memProcs->clientData;
  // Only a thread's first start builds the modules. A thread at 2 goes straight to the
  // notifications and ends at 3.
  if (t.startCount == 0) {
    // A null record gets this far only while another thread is started, since the process-wide
    // part above refuses it. That part therefore stays up here.
    if (!record) {
      ReleaseThreadState(context);
      ASThreadContextDestroy();
      return kASErrBadParm;
    }
    int32_t stage = 0;
    ASErrorCode code = 0;
    try {
      ASExceptionScope scope;
      PerThreadStart(*record, pair, stage);
    } catch (...) {
      code = ASErrorFromCurrentException();
    }
    if (code) {
      UnwindStart(stage, pair);
      return code;
    }
    ++gClientCount;
  }
  ASCatchToCode([] {
    Notify_LibraryDidStart();
    Notify_LibraryInitialized();
  });
  ++t.startCount;
  return 0;
}

void FrameThreadStop() {
  // Runs before the count is checked, so a stop that only lowers the count sends it too.
  ASCatchToCode([] { Notify_LibraryTerminating(); });
  ASCatchToCode([] { ASRandomTerminate(); });
  ASThreadContext* context = ASGetThreadContext();
  FrameThreadState* t = context ? context->frame : nullptr;
  if (!t || t->startCount == 0) return;
  if (t->startCount != 1) {
    --t->startCount;
    return;
  }
  // Zeroed before the teardown, so a stop called from within it returns at the check above.
  t->startCount = 0;
  ASCatchToCode([&] { QorlPrivServerDestroy(t->qorlPriv); });
  t->qorlPriv = nullptr;
  ASCatchToCode([] { CoreFrontEndStop(); });
  ASCatchToCode([] { CoreStop(); });
  ASCatchToCode([&] { PDSecurityHandlerRecFree(t->securityHandler); });
  t->securityHandler = nullptr;
  ASCatchToCode([] { Notify_Terminate(); });
  FreeStartCopy(*t);
  ASCatchToCode([] { ASSupportTerm(); });
  ASCatchToCode([] { ThreadFontEngineRecRelease(); });
  ASCatchToCode([] { CosXMLReaderTerminate(); });
  // The shared thread count is read and lowered from here on, and the lock is held until the
  // process-wide end is done.
  std::lock_guard<std::recursive_mutex> hold(FrameStartLock());
  // The count still includes this thread, so 1 means it is the last one.
  if (gClientCount == 1) ASCatchToCode([] { ASRamFileSysTerminate(); });
  ASCatchToCode([] { FrameClientFileSysFree(); });
  ASCatchToCode([] { ASThreadHeapDestroy(); });
  --gClientCount;
  // Frees the state behind t, so t must not be used below.
  ReleaseThreadState(context);
  if (gClientCount == 0) {
    ASCatchToCode([] { PDMetadataToolkitTerminate(); });
    WithdrawInterfaces();
    TesselBindEnd();
    ASThreadContextDestroy();
    ASTlsTerm();
  } else {
    ASThreadContextDestroy();
  }
}

void FrameFontSetup() {
  FrameThreadState* t = FrameThread();
  if (!t || t->fontSetupDone) return;
  std::lock_guard<std::recursive_mutex> hold(FrameStartLock());
  t->fontSetHolder = nullptr;
  ThreadFontEngineRecEnsure(t->getProc);
  ResourceFontFoldersRegister();
  // Set last, so if a step above raises, the next call tries again.
  t->fontSetupDone = 1;
}

void FrameFontSetRelease() {
  const SorvexPrivParams* priv = FramePrivParams();
  if (!priv || !priv->cacheOptions || !priv->cacheOptions->dropFontCaches) return;
  FrameThreadState* t = FrameThread();
  if (!t) return;
  PSResourceCacheRelease(t->psResourceCache);
  t->psResourceCache = nullptr;
  t->fontSetHolder = nullptr;
  // Clearing the flag makes the next FrameFontSetup ensure the font-engine state and register the
  // folders again.
  t->fontSetupDone = 0;
  ThreadFontEngineRecRelease();
}
