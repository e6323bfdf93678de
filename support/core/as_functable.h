// Function tables: versioned arrays of procedures published by name through servers, with
// per-entry replacement chains; the extension manager; the registry of named file systems; and
// the two tables the support layer serves, "Core" and "LarkSupport".
#pragma once

#include <utility>

#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/core/as_types.h"

// An entry procedure as stored; callers cast it to the entry's own type (ASFuncTableCall).
using ASFuncTableProc = void (*)();

struct ASFuncTableHeader;
// Word 0 points to the header, words 1..count hold the entries (selector s is word s).
union ASFuncTableSlot {
  ASFuncTableHeader* header;
  ASFuncTableProc proc;
};
using ASFuncTable = ASFuncTableSlot*;

constexpr ASUns32 kASFuncTableReplaceable = 0x1;
constexpr ASUns32 kASFuncTableProcInRecord = 0x10000000;

struct ASFuncTableReplacedRec {
  ASUns32 flags;
  ASFuncTableProc proc;
  void* procData;
  ASFuncTableReplacedRec* next;  // older
};

struct ASFuncTableEntryRec {
  ASUns32 flags;
  ASFuncTableProc proc;  // the current procedure when flags has kASFuncTableProcInRecord
  void* procData;
  ASFuncTableReplacedRec* chain;  // most recently displaced first
};

struct ASFuncTableServerRec;
using ASFuncTableServer = ASFuncTableServerRec*;

struct ASFuncTableHeader {
  ASFuncTableServer server;
  ASUns32 count;
  ASUns16 live;
  ASFuncTableEntryRec* entries;
  ASUns32 version;  // 0xFFFFFFFF for counted tables
};

struct ASFuncTableRequest {
  ASUns32 size;  // of this record, at least 12
  ASUns32 count;
  ASUns32 version;
};

using ASFuncTableProvideProc = ASFuncTable (*)(ASFuncTableServer server, ASUns32 version,
                                               void* clientValue);
using ASFuncTableDestroyProc = void (*)(ASFuncTableServer server, void* clientValue);
using ASFuncTableCompanionDestroyProc = ASInt32 (*)(ASFuncTableServer server, void* clientValue);

struct ASFuncTableServerRec {
  ASAtom name;
  ASFuncTableProvideProc provide;
  ASFuncTableDestroyProc destroy;
  struct ASList* tables;
  void* clientValue;
  ASFuncTableProvideProc companionProvide;
  ASFuncTableCompanionDestroyProc companionDestroy;
  void* reserved;
};

// Calls entry s of a table as a procedure of type Fn.
template <class Fn, class... Args>
decltype(auto) ASFuncTableCall(ASFuncTable table, ASUns32 selector, Args&&... args) {
  return reinterpret_cast<Fn*>(table[selector].proc)(std::forward<Args>(args)...);
}
template <class Fn>
ASFuncTableProc ASFuncTableProcOf(Fn* fn) {
  return reinterpret_cast<ASFuncTableProc>(fn);
}

// ---- Tables ----
ASFuncTable ASFuncTableNew(ASFuncTableServer server, const ASFuncTableRequest* request);
ASFuncTable ASFuncTableNewCounted(ASFuncTableServer server, ASUns32 count);
void ASFuncTableDestroy(ASFuncTable table);
void ASFuncTableReset(ASFuncTable table);
void ASFuncTableFree(ASFuncTable table);
void ASFuncTableReplaceEntry(ASFuncTable table, ASUns32 selector, ASFuncTableProc proc,
                             ASUns32 flags, void* procData = nullptr);
void ASFuncTableReplaceEx(ASFuncTable table, ASUns32 selector, ASFuncTableProc proc, void* procData,
                          ASUns32 flags);
void ASFuncTableReplace(ASFuncTable table, ASUns32 selector, ASFuncTableProc proc, ASUns32 flags);
ASFuncTableProc ASFuncTableGetReplacedProc(ASFuncTable table, ASUns32 selector,
                                           ASFuncTableProc proc);
void ASFuncTableRemoveReplacement(ASFuncTable table, ASUns32 selector, ASFuncTableProc proc);
ASBool ASFuncTableIsReplaceable(ASFuncTable table, ASUns32 selector);
ASBool ASFuncTableEntryIsSet(ASFuncTable table, ASUns32 selector);
ASBool ASFuncTableWasReplaced(ASFuncTable table, ASUns32 selector);
ASBool ASFuncTableIsLive(ASFuncTable table);
ASUns32 ASFuncTableGetVersion(ASFuncTable table);
// The current procedure of an entry (null outside 1..count).
ASFuncTableProc ASFuncTableGetEntry(ASFuncTable table, ASUns32 selector);
// What every unfilled entry holds: raises 0x400B0007.
[[noreturn]] void ASFuncTableUnimplemented();

// ---- Servers ----
ASFuncTableServer ASFuncTableServerNewEx(const char* name, ASFuncTableProvideProc provide,
                                         ASFuncTableDestroyProc destroy,
                                         ASFuncTableProvideProc companionProvide,
                                         ASFuncTableCompanionDestroyProc companionDestroy,
                                         void* clientValue);
ASFuncTableServer ASFuncTableServerNew(const char* name, ASFuncTableProvideProc provide,
                                       ASFuncTableDestroyProc destroy, void* clientValue);
void ASFuncTableServerUnregister(ASFuncTableServer server);
ASInt32 ASFuncTableServerDestroy(ASFuncTableServer server);
ASFuncTable ASFuncTableServerProvide(ASFuncTableServer server, ASUns32 version);
ASFuncTable ASFuncTableServerProvideCompanion(ASFuncTableServer server, ASUns32 version);
// The table of the first registered server of that name, or null.
ASFuncTable ASFuncTableGet(ASAtom name, ASUns32 version);
ASFuncTable ASFuncTableGetCompanion(ASAtom name, ASUns32 version);
void ASFuncTableServersTerm();

// ---- Extensions ----
struct ASExtensionRec;
using ASExtension = ASExtensionRec*;

// Type procedures: a size word, then slots 1..6. A slot exists when the size covers it and it is
// not null.
struct ASExtensionTypeProcs {
  ASUns32 size;
  void* slot1;
  void* slot2;
  ASInt32 (*getName)(const ASExtensionTypeProcs* type, void* value, char* buffer,
                     ASInt32 size);  // 3
  void* slot4;
  ASFuncTableProc (*wrapProc)(const ASExtensionTypeProcs* type, void* value,
                              ASFuncTableProc proc);                            // 5
  void (*releaseProc)(const ASExtensionTypeProcs* type, ASFuncTableProc proc);  // 6
};

struct ASExtensionRec {
  const ASExtensionTypeProcs* type;
  void* value;
  ASInt32 identifier;  // -1 until set
  ASUns32 skip;        // ASExtensionEnum passes over it when asked to
  ASUns32 reserved;
  struct ASList* tables;
};

using ASExtensionEnumProc = ASBool (*)(ASExtension extension, void* clientValue);
using ASExtensionCleanupProc = void (*)();

void ASExtensionTypeRegister(ASAtom key, const ASExtensionTypeProcs* procs);
const ASExtensionTypeProcs* ASExtensionTypeFind(ASAtom key);
ASExtension ASExtensionNew(ASAtom key, void* value);
void ASExtensionDestroy(ASExtension extension);
ASExtension ASGetHostExtension();
ASFuncTableProc ASExtensionWrapProc(ASExtension extension, ASFuncTableProc proc);
// Sets an entry with the proc as the built-in "Host" extension wraps it (unchanged without one).
void ASFuncTableSetHostEntry(ASFuncTable table, ASUns32 selector, ASFuncTableProc proc,
                             ASUns32 flags);
void ASExtensionReleaseProc(ASFuncTableProc proc);
ASExtension ASExtensionEnum(ASExtensionEnumProc proc, void* clientValue, ASBool skipFlagged);
ASInt32 ASExtensionGetName(ASExtension extension, char* buffer, ASInt32 size);
ASInt32 ASExtensionGetIdentifier(ASExtension extension);
void ASExtensionAddCleanup(ASExtensionCleanupProc proc);
void ASExtensionManagerInit();
void ASExtensionManagerTerm();

// ---- Registered file systems ----
struct ASFileSysProcs;
// The file layer tells the registry how to name a table and which one is built in.
struct ASFileSysRegistryHooks {
  ASAtom (*nameOf)(ASFileSysProcs* fileSys);
  ASFileSysProcs* (*builtIn)();
};
void ASFileSysSetRegistryHooks(const ASFileSysRegistryHooks* hooks);
ASBool ASFileRegisterFileSys(ASExtension extension, ASFileSysProcs* fileSys);
ASBool ASFileUnregisterFileSys(ASExtension extension, ASFileSysProcs* fileSys);
ASFileSysProcs* ASFileSysFromName(ASAtom name);
ASBool ASFileSysIsRegistered(ASFileSysProcs* fileSys);

// ---- The support layer's own tables ----
constexpr ASUns32 kASCoreTableVersion = 0x50000;
constexpr ASUns32 kASCoreTableCount = 14;
constexpr ASUns32 kASLarkSupportVersion = 0x70000;
constexpr ASUns32 kASLarkSupportCount = 119;
// Modules built on the support core fill their "LarkSupport" entries through this, from a static
// initialiser; tables built afterwards carry them. Unfilled entries raise 0x400B0007.
void ASLarkSupportSetProc(ASUns32 selector, ASFuncTableProc proc);
void ASLarkSupportServerCreate();
void ASLarkSupportServerDestroy();
// Entries that answer 0 whatever they are given, and entries that do nothing.
ASInt32 ASProcReturnZero();
void ASNoOp();
