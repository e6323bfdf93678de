// The per-thread registry of file-specification handlers, by (file system, name).
#pragma once

#include "support/core/as_atoms.h"
#include "support/core/as_containers.h"
#include "support/files/as_files.h"

// A handler record starts with its size in bytes; the document layer defines the rest.
struct PDFileSpecHandlerRec {
  ASSize size;
};

struct PDFileSpecHandlerEntry {
  ASDLListNode links;
  ASAtom name;
  ASFileSys fileSys;
  const PDFileSpecHandlerRec* handler;  // borrowed from the registrant
  void* clientData;
};

// The context's `fileSpecHandlers` member.
struct ASFileSpecHandlerRegistry {
  ASDLListNode head;
};

// A null file system means the default one. A handler whose size is below 4 or above 0xFFFF
// raises 0x40000003; registering (file system, name) again replaces that entry's contents.
void PDFileSpecHandlerRegister(ASAtom name, ASFileSys fileSys, const PDFileSpecHandlerRec* handler,
                               void* clientData);
// Under the file system's own name.
void PDFileSpecHandlerRegisterForFileSys(ASFileSys fileSys, const PDFileSpecHandlerRec* handler,
                                         void* clientData);
// Borrowed: the entry for (file system, name), or null.
const PDFileSpecHandlerEntry* PDFileSpecHandlerFind(ASFileSys fileSys, ASAtom name);
const PDFileSpecHandlerEntry* PDFileSpecHandlerFindForFileSys(ASFileSys fileSys);
// Frees every entry and the list head (core termination).
void PDFileSpecHandlersFree();
