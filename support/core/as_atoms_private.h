// Inside the atom table: the predefined names and the index layout, for the table and its tests.
#pragma once

#include "support/core/as_atoms.h"

extern const char* const kASAtomPredefinedNames[kASAtomPredefinedCount + 1];

struct ASAtomIndexEntry {
  ASAtomIndexEntry* next;
  const char* name;
  ASAtom id;
};

struct ASAtomTable {
  ASAtomIndexEntry** buckets;
  ASUns32 bucketCount;
  ASUns32 entryCount;
  ASAtomIndexEntry* predefinedEntries;  // one block for the empty name and the predefined names
  ASAtomStringAtom* ids;                // indexed by id
  ASUns32 idCount;
  ASUns32 idCapacity;
  ASUns32 predefinedCount;
};

// The calling thread's table, or null before the support layer starts.
ASAtomTable* ASAtomCurrentTable();
// Enters an entry, growing the index first when it would hold more entries than buckets.
void ASAtomIndexInsert(ASAtomTable* table, ASAtomIndexEntry* entry);
// h = h * 5 + byte over the text, bytes as signed characters.
ASUns32 ASAtomHash(const char* text);
