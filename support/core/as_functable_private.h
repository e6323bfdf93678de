// Per-thread state of the function tables, servers, extensions and registered file systems.
#pragma once

#include "support/core/as_containers.h"
#include "support/core/as_functable.h"

struct ASExtensionCleanup {
  ASExtensionCleanup* next;
  ASExtensionCleanupProc proc;
};

struct ASExtensionType {
  ASAtom key;
  const ASExtensionTypeProcs* procs;
};

// Thread context member "extensions": extensions, the "Core" table and the server lists.
struct ASExtensionThreadState {
  ASList* types;       // ASExtensionType*
  ASList* extensions;  // ASExtension, the host first
  ASExtensionCleanup* cleanups;
  const ASExtensionTypeProcs* plugInFileType;
  bool plugInFileLooked;
  ASExtension host;
  ASFuncTable coreTable;
  ASFuncTableServer coreServer;
  ASList* servers;      // registered, searched by ASFuncTableGet
  ASList* hostServers;  // every server ever made, freed at the stop
  ASList* retired;      // destroyed tables, freed at the stop
};

// Thread context member "supportHFT".
struct ASHFTThreadState {
  ASFuncTable table;
  ASFuncTableServer server;
};

// Thread context member "registeredFileSys": file systems and the replaced-entry pool.
struct ASRegisteredFileSysState {
  ASList* fileSystems;
  ASList* extensions;
  ASPool* replacedPool;
};

// The calling thread's states, made on first use (raise 0x40000001 without a context).
ASExtensionThreadState& ASExtensionState();
ASRegisteredFileSysState& ASRegisteredFileSysStateGet();
