// CJK font substitution: per thread and per character collection, the built-in table of known
// CJK fonts of the collection's code page and the installed fonts that match it; classification
// of font names, the closest installed font to a wanted classification, and default fonts.
#pragma once

#include <vector>

#include "support/core/as_atoms.h"
#include "support/core/as_types.h"

// One row of a built-in table.
struct HostCJKSourceEntry {
  const char* psName;
  const char* hostName;  // in the code page's encoding, or null
  ASUns8 c[5];
  ASUns8 flags;  // bit 4 proportional, bits 4 to 7 the state (bit 6: never an installed match)
};

enum : ASUns8 {
  kHostCJKStateCID = 0x01,
  kHostCJKStateInstalled = 0x02,
  kHostCJKStateOutlines = 0x04,
  kHostCJKStateExcluded = 0x40,
};

struct HostCJKEntry {
  const char* psName;
  const char* hostName;
  ASUns8 variant;  // digit '2' to '9' a lookup changed, else 0
  ASUns8 c[5];
  ASUns8 proportional;
  ASUns8 lowNibble;
  ASUns8 state;
};

struct HostCJKDatabase {
  std::vector<HostCJKEntry> entries;
  std::vector<const HostCJKEntry*> byPSName;
  std::vector<const HostCJKEntry*> byHostName;
  ASAtom collection = 0;
  std::vector<HostCJKEntry> matches;
  bool matchesFilled = false;
};

// The wanted font: script, c1 to c5, proportion (0 any, 1 proportional, 9 fixed pitch).
struct HostCJKClassification {
  ASInt32 script;
  ASUns8 c[5];
  ASUns8 proportion;
};

// Substitution flags.
enum : ASInt32 {
  kHostCJKWantFixed = 1,
  kHostCJKWantProportional = 2,
  kHostCJKWantOutlines = 4,
};

HostCJKDatabase* HostCJKDatabaseFind(ASAtom collection);
HostCJKDatabase* HostCJKDatabaseNew(ASAtom collection);
void HostCJKDatabaseFreeAll();

// Name cleaning: a PostScript name cut before its first CMap component (value 1 for the
// components that make the name a CMap variant, 0 for the others, -1 when there is none), and a
// host face name without one leading "@" and cut at "," or " (". Both write at most size bytes.
ASInt32 HostCJKSplitName(const char* name, char* out, ASInt32 size);
void HostCJKCleanFaceName(const char* name, char* out, ASInt32 size);

ASBool HostCJKLookup(const char* psName, const char* hostName, const HostCJKDatabase* database,
                     HostCJKEntry* out);
ASBool HostCJKClassify(ASAtom collection, const char* psName, const char* hostName,
                       HostCJKClassification* out);
// The closest installed font's PostScript name into the buffer (empty when there is none); the
// result's bit 0 tells that it is CID-keyed.
ASInt32 HostCJKSubstituteName(char* buffer, ASInt32 size, const HostCJKClassification* wanted,
                              ASInt32 flags, ASAtom collection, ASUns8* classByte);
// The first candidate of the collection's slot that the thread's font set finds; null when none.
const char* HostCJKDefaultFontName(ASAtom collection, ASBool gothic);

// The built-in data: the table of a code page, and the candidate names of a slot.
const HostCJKSourceEntry* HostCJKSourceTable(ASInt32 codePage, ASInt32* count);
const char* const* HostCJKDefaultCandidates(ASInt32 slot, ASInt32* count);
// Tests replace a code page's table (null restores the built-in one); databases made later use it.
void HostCJKSetTableForTest(ASInt32 codePage, const HostCJKSourceEntry* rows, ASInt32 count);
