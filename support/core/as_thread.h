// Per-thread context and the support-layer start.
//
// Every thread that uses the library owns one ASThreadContext, reached through
// one thread-local slot.  Each module keeps its per-thread state behind its own
// member, a pointer to a struct that the module declares and owns; this header
// only forward-declares those structs.  A module creates and frees its state in
// per-thread start and stop hooks registered with ASThreadModuleRegister.
#pragma once

#include "support/core/as_errors.h"
#include "support/core/as_types.h"

// State owned by other modules (declared in their own headers).
struct ASAtomTable;
struct ASList;
struct ASPool;
struct ASSmallBlockHeap;
struct ASPurgeState;
struct ASContainerThreadState;
struct ASHostEncodingThreadState;
struct ASCodePageThreadState;
struct ASFileThreadState;
struct ASMemFileSysThreadState;
struct ASFileSysThreadState;
struct ASHFTThreadState;
struct ASExtensionThreadState;
struct ASRegisteredFileSysState;
struct ASWarningThreadState;
struct ASStreamThreadState;
struct ASTextThreadState;
struct ASCabinetPools;
struct ASByteRangeThreadState;
struct ASCMapFileTable;
struct ASFileSpecHandlerRegistry;
struct ASNotifyThreadState;
struct ASMemStatThreadState;
struct ASFatalErrorHook;
struct SecurityThreadState;
struct CosThreadState;
struct FontThreadState;
struct FrameFunctionTables;
struct ImagingThreadState;
struct PDModelThreadState;
struct WordFinderThreadState;
struct PrintFontThreadState;
struct CoreThreadGlobals;
struct TesselPendingErrorState;
struct ContentThreadState;
struct OptimizeThreadState;
struct ClientThreadState;
struct FrameThreadState;
struct EditLayerThreadState;
struct ClientFileSysThreadState;
struct DocFontEmitterThreadState;
struct GraphicsColorThreadState;

struct ASThreadContext {
  // 1-3: process-wide list bookkeeping.
  ASUns32 serial;
  ASUns32 threadId;
  ASThreadContext* next;
  // 4: atoms.
  ASAtomTable* atoms;
  // 5-8: configuration list of {key atom, value} pairs, started flag,
  // error-string procedure, deterministic-output switch.
  ASList* configList;
  ASBool supportStarted;
  ASErrorStringProc errorStringProc;
  ASUns16 deterministic;
  // 9: host encodings.
  ASHostEncodingThreadState* hostEncoding;
  // 10: default file system, open-file table, temporary-file system.
  ASFileThreadState* files;
  // 11: "LarkSupport" function table and its server.
  ASHFTThreadState* supportHFT;
  // 12: in-memory file system.
  ASMemFileSysThreadState* memFileSys;
  // 13: security handlers.
  SecurityThreadState* security;
  // 14: object layer (function table, server, globals, resource enumerators).
  CosThreadState* cos;
  // 15: font programs, font model, font index cache.
  FontThreadState* fonts;
  // 16, 21, 26, 29, 33: function tables published by the library frame and
  // the members that share those rows.
  FrameFunctionTables* frameTables;
  // 17: imaging state of interpreter, images, job generation and emitters.
  ImagingThreadState* imaging;
  // 18, 26: document model and annotations.
  PDModelThreadState* pdModel;
  // 19: cabinets.
  ASUns16 cabinetFlag;
  // 20, 27: text extraction.
  WordFinderThreadState* wordFinder;
  // 22: file-specification handlers.
  ASFileSpecHandlerRegistry* fileSpecHandlers;
  // 23: font model and job generation.
  PrintFontThreadState* printFonts;
  // 24: core settings.
  CoreThreadGlobals* coreGlobals;
  // 25: pending binder error and error trap.
  TesselPendingErrorState* tesselError;
  // 27, 30, 58: optional content, content interpreter and emitters.
  ContentThreadState* content;
  ASUns16 contentFlag;
  // 28: optimisation.
  OptimizeThreadState* optimize;
  ASUns32 optimizeSize;  // 1024 until that layer changes it
  // 30: cached atoms of "Contents" and "Resources" (-1 until the interpreter starts).
  ASUns32 contentsAtom;
  ASUns32 resourcesAtom;
  // 31: notifications.
  ASNotifyThreadState* notify;
  // 32: cabinet pools.
  ASCabinetPools* cabinetPools;
  // 34: text layer.
  ASTextThreadState* text;
  // 35: registered file systems and the replaced-entry pool.
  ASRegisteredFileSysState* registeredFileSys;
  // 36, 53: library-frame client state.
  ClientThreadState* client;
  FrameThreadState* frame;
  // 37: byte-range lists.
  ASByteRangeThreadState* byteRanges;
  // 38: CMap files.
  ASCMapFileTable* cmapFiles;
  // 39: Core frame stack and last Core error.
  ASCoreFrameStack* coreFrames;
  ASErrorCode lastCoreError;
  ASUns32 lastCoreExtra;
  // 40: code-page map and host-encoding caches.
  ASCodePageThreadState* codePages;
  // 41: small-block heap.
  ASSmallBlockHeap* heap;
  // 42: list/array record pools, block-pool chain, purge procedures.
  ASContainerThreadState* containers;
  ASPurgeState* purge;
  // 43: registered error strings.
  struct ASRegisteredErrorStrings* errorStrings;
  // 44: warning handlers.
  ASWarningThreadState* warnings;
  // 45, 52: extensions, "Core" table, function-table servers.
  ASExtensionThreadState* extensions;
  // 46: JPEG 2000 glue flag.
  ASBool jpxRaiseFlag;
  // 47: streams.
  ASStreamThreadState* streams;
  // 48: fatal-error hook (never set by the library).
  ASFatalErrorHook* fatalErrorHook;
  // 49: the thread's exception-frame chain head (ASGetExceptionFrameChain).
  ASExceptionFrame** frameChain;
  // 50: file-system table.
  ASFileSysThreadState* fileSysTable;
  // 51: memory statistics.
  ASMemStatThreadState* memStats;
  // 54: content-editing layer.
  EditLayerThreadState* editLayer;
  // 55: client file systems and front-end state.
  ClientFileSysThreadState* clientFileSys;
  // 56: document, font and emitter members.
  DocFontEmitterThreadState* docFontEmitter;
  // 57: per-thread 16-bit counter.
  ASUns16 serialCounter;
  // 59: shared graphics and colour state.
  GraphicsColorThreadState* graphicsColor;
  // Resource numbers of the PostScript emitters and the imaging model: the last one handed out.
  ASUns32 psResourceCounter;
};

// The calling thread's context, or null when it has none.
ASThreadContext* ASGetThreadContext();
// As above, raising 0x40000001 when the thread has no context.
ASThreadContext& ASThreadContextOrRaise();

// Process-wide start and stop of the slot and the context-list lock.
ASErrorCode ASTlsInit();
ASErrorCode ASTlsTerm();

ASErrorCode ASThreadContextCreate();
void ASThreadContextInit(ASThreadContext* context);
void ASThreadContextUnlink(ASThreadContext* context);
ASErrorCode ASThreadContextDestroy();
ASBool ASHasThreadContext();
ASUns32 ASGetThreadSerial();
ASUns32 ASGetThreadId();
ASUns32 ASGetLiveContextCount();
void ASThreadSetSerialCounter(ASUns16 value);
ASUns16 ASThreadNextSerial();
ASUns16 ASGetDeterministicMode();

// Configuration list: values under key atoms.  ASConfigGet returns -1 when
// absent.  Values are numbers or text pointers, so they are pointer-sized.
using ASConfigKey = ASUns32;  // an ASAtom
using ASConfigValue = intptr_t;
ASConfigValue ASConfigGet(ASConfigKey key);
void ASConfigSet(ASConfigKey key, ASConfigValue value);
void ASConfigFree();

// Start and stop of the support layer on the calling thread.
void ASSupportInit(ASUns16 deterministic);
void ASSupportTerm();

// Process-wide JPEG 2000 client procedure table (an opaque record of the glue).
struct JPXProcs;
void JPXSetProcs(const JPXProcs* procs);
const JPXProcs* JPXGetProcs();
ASBool JPXGetRaiseFlag();

// Per-thread module hooks.  ASSupportInit runs the registered start hooks in
// ascending startOrder, ASSupportTerm the stop hooks in ascending stopOrder.
// A hook may raise; a failing start stops the support start.
struct ASThreadModule {
  const char* name;
  ASInt32 startOrder;
  void (*start)(ASThreadContext* context);  // may be null
  ASInt32 stopOrder;
  void (*stop)(ASThreadContext* context);  // may be null
};

// Orders of the support-layer start and stop steps.  Modules that are not
// listed pick a value between these.
enum : ASInt32 {
  kASStartAtoms = 100,
  kASStartDOSThread = 200,
  kASStartConfig = 300,
  kASStartExtensions = 400,
  kASStartSupportServer = 500,
  kASStartWarnings = 600,
  kASStartOpenFiles = 700,

  kASStopDOSThread = 100,
  kASStopSupportServer = 200,
  kASStopExtensions = 300,
  kASStopConfig = 400,
  kASStopRangeCache = 500,
  kASStopOpenFiles = 550,
  kASStopAtoms = 600,
  kASStopListPool = 700,
  kASStopArrayPools = 800,
  kASStopPoolList = 900,
};

// Registers a module; the record must outlive the process.  Registering the
// same record twice has no effect.  Thread-safe.
void ASThreadModuleRegister(const ASThreadModule* module);

// Registers `module` from a static initialiser.  Put it in the file that
// defines the module's state functions, so the object is always linked.
#define AS_REGISTER_THREAD_MODULE(module)                       \
  static const bool as_thread_module_registered_##module = [] { \
    ASThreadModuleRegister(&(module));                          \
    return true;                                                \
  }()
