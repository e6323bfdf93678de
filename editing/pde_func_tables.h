// The layer's published function tables: which versions each serves and its entries in selector
// order. The servers and the thread's tables are made in pde_func_tables.cpp.
#pragma once

#include "support/core/as_functable.h"

enum PDEFuncTableKind : ASUns32 {
  kPDEEditReadTable,
  kPDEEditWriteTable,
  kPDEEditPrivateTable,
  kPDSysFontTable,
  kPDEFuncTableKinds
};

struct PDEFuncTableList {
  const char* name;
  ASUns32 oldest;   // versions served: oldest to version, compared unsigned
  ASUns32 version;  // also the version of the tables made
  ASUns32 count;
  const ASFuncTableProc* entries;  // entry s at entries[s - 1]; the first table's
};

const PDEFuncTableList& PDEFuncTableListOf(PDEFuncTableKind kind);
// Where the second table differs from the first (the plain forms of the permission-checked
// entries): that entry, else null.
ASFuncTableProc PDEFuncTableSecondEntry(PDEFuncTableKind kind, ASUns32 selector);
