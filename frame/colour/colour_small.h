// Small colour functions: blend-mode names and numbers, calculator operator indices, process
// colorant names, number pairs of arrays, integer array searches, and two small services.
#pragma once

#include <cstdint>

#include "cos/cos.h"
#include "support/core/as_atoms.h"
#include "support/text/as_progress.h"

// The graphics manager's blend-mode number of a blend-mode name, 0 for any other atom.
int32_t GrafonBlendModeFromAtom(ASAtom atom);
// The atom when it names a blend mode, else Normal.
ASAtom GrafonBlendModeName(ASAtom atom);
// Scans up to ten atoms, stopping at the first ASAtomNull or Normal; the first blend-mode name, else
// Normal.
ASAtom GrafonBlendModeFromList(const ASAtom* modes);
// The index (0 to 39) of a calculator-function operator name.
bool CalculatorOperatorIndex(ASAtom atom, int32_t* index);
// The index of the first element equal to value, 0 when there is none.
int32_t IntArrayIndexOf(int32_t count, int32_t value, const int32_t* array);
bool IntArrayContains(int32_t count, int32_t value, const int32_t* array);
// Whether the name is a process colorant of the family: Cyan, Magenta, Yellow, Black (2); Red,
// Green, Blue (1); L, a, b (3).
bool IsProcessColorant(ASAtom atom, int32_t family);
// Reads exactly 2 x count numbers of the array into pairs (first, second); with checkOrder, a
// pair whose first is above its second makes the result false.
bool ReadNumberPairs(int32_t count, float* pairs, CosObj array, bool checkOrder);
// The entries of a dictionary or array whose value is not null.
int32_t CosCountNonNullEntries(CosObj object);
// Whether value is in the zero-terminated list.
bool IntListContains(const int32_t* list, int32_t value);
// Shows the library's string resource id (at most 200 bytes) through the host's set-text
// procedure when the record has one; a text that cannot be made is not shown.
void ProgressMonitorSetTextByID(const ASProgressMonitorRec* record, ASInt32 id, void* value);
// A zero-filled block; raises 0x40000002 when memory is exhausted.
void* CoreCallocOrRaise(ASSize size);
