// The collections of a plan made ready for writing: vanished members dropped, members ordered,
// compressible members put into object streams of at most 100, shared references into object
// streams resolved, and every object given its new number in file order.
#pragma once

#include "linearize/lz_plan.h"

class ASProgressMonitorC;

constexpr size_t kLinMembersPerObjStm = 100;

// Drops vanished members, sorts and assigns object streams, collection by collection; `monitor`
// may be null.
void LinPreparePart(LinC& lin, LinPart& part, ASProgressMonitorC* monitor);
// References into object streams become one reference to each stream, per list.
void LinResolveSharedRefs(LinC& lin);
// A new renumbering table for the document: the main part from 1, the first part, then the
// primary hint stream. Cross-reference stream objects are made for form 2 (and for the first
// part whenever some part has compressed members).
void LinNumberAll(LinC& lin, ASProgressMonitorC* monitor);
// Fills the object streams of a part, each after the first of its collection extending that one;
// `entry` is told each compressed member's new number, its stream's new number and its index.
using LinCompressedEntryProc = void (*)(ASUns32 number, ASUns32 stream, ASUns32 index, void* data);
void LinBuildObjStms(LinC& lin, LinPart& part, LinCompressedEntryProc entry, void* data,
                     ASProgressMonitorC* monitor);
// The new number of an old one in the document's renumbering table (0 when it has none).
ASUns32 LinNewNumber(CosDoc doc, ASUns32 oldNumber);
