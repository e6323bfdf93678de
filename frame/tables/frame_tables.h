// The function tables the library frame publishes by name: nine servers made by the core start,
// their tables built on the first acceptable request, and the permission-checked entries of the
// first "PDModel" and "CoreTool" tables.
#pragma once

#include "support/core/as_functable.h"

enum class FrameTable : ASUns32 {
  kPDModel,
  kCoreTool,
  kASExtra,
  kPDMetadata,
  kLarkColorHFT,
  kLarkColorPrivateHFT,
  kExtPrint,
  kPDSRead,
  kPDSWrite,
  kCount
};
constexpr ASUns32 kFrameTableCount = static_cast<ASUns32>(FrameTable::kCount);

struct FrameTableLayout {
  const char* name;
  ASUns32 count;
  ASUns32 version;  // of the table made; 0xFFFFFFFF for a counted one
  ASUns32 highest;  // the highest version served (plain requests)
  bool companion;   // a second table from a second provide and destroy pair
};
const FrameTableLayout& FrameTableLayoutOf(FrameTable table);

// Thread context member "frameTables": the servers and their tables.
struct FrameFunctionTables {
  ASFuncTableServer servers[kFrameTableCount];
  ASFuncTable tables[kFrameTableCount];
  ASFuncTable companions[kFrameTableCount];
};

// Core start: "PDModel", "CoreTool", "ASExtra", "PDMetadata", "LarkColorHFT",
// "LarkColorPrivateHFT", "ExtPrint"; later "PDSRead" and "PDSWrite". The destroy takes every
// server this thread made, so none outlives the core.
void FrameTableServersCreate();
void FrameStructureServersCreate();
void FrameTableServersDestroy();
// The thread's server of a table, or null.
ASFuncTableServer FrameTableServer(FrameTable table);

// True when a server hands out its tables for this requested version.
bool FrameTableServes(FrameTable table, ASUns32 version);

// The operation at a selector (1-based) of a table, null when no operation is built for it yet.
// For "PDModel" and "CoreTool", `second` asks for the second table's entry, which differs from
// the first only at the permission-checked selectors.
ASFuncTableProc FrameTableEntry(FrameTable table, ASUns32 selector, bool second);
// Selectors of "PDModel" and "CoreTool" that no entry is set for; flags 1 of the others.
bool FrameTableSkipsSelector(FrameTable table, ASUns32 selector);
ASUns32 FrameTableEntryFlags(FrameTable table, ASUns32 selector);

// The permission-checked entry of the first table at a selector, else null.
ASFuncTableProc FramePermCheckedEntry(FrameTable table, ASUns32 selector);
// The operation the second table holds at a permission-checked selector (null while unbuilt).
ASFuncTableProc FramePermOperation(FrameTable table, ASUns32 selector);
bool FrameIsPermCheckedSelector(FrameTable table, ASUns32 selector);

// The "PDModel" selector of the document layer's permission or trust entry of that index, 0 when
// the index has no place.
ASUns32 FramePermTripleSelector(ASUns32 index);

// "CoreTool" 124: answers 0x80070005 whatever it is given.
ASUns32 CoreToolStreamStub();
