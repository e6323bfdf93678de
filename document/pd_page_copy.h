// The page-copy rules: a graph copy of the object layer that never follows a reference to a
// page, records it and points it at the page's copy once every page is copied; and the page
// loop of an insertion.
#pragma once

#include "document/pd_insert_pages.h"

// A reference to a page, thread or bead met while copying: where it sits in its source holder.
struct PDPendingRefKey {
  CosObj holder;
  CosObj key;  // the entry's name in a dictionary holder, null in an array
  ASInt32 index;
};

struct PDPendingRef {
  CosObj page;        // the referenced source page (or thread or bead)
  CosObj copy;        // its copy, null until resolved
  CosObj holderCopy;  // the holder's copy, once the graph copy rebuilt it
};

// The three procedures CosObjTransformGraph runs with an InsertPagesContext as client data.
const CosObjTransformProcs* PDPageCopyRules();

// Copies obj (and what it reaches) into the context's target under the rules; an indirect
// object copied before answers its earlier copy.
CosObj PDPageCopyObj(InsertPagesContext* context, CosObj obj);

// Copies source pages first..last into the target after context->insertAfter, last page first.
// *inserted counts the copies in the target as the loop goes, also when it raises. A nonzero
// answer of the cancel procedure stops the loop: count becomes the copies made, cancelled 1.
void PDDocCopyPages(ASInt32 first, ASInt32 last, InsertPagesContext* context, ASInt32 insertAfter,
                    PDDoc source, const ASProgressMonitorRec* monitor, void* monitorData,
                    ASCancelProc cancelProc, void* cancelData, ASInt32* inserted);

// Puts the copies of referenced pages, threads and beads into the holders' copies; references to
// pages not copied stay null, and so do those to threads and beads not made, unless they are the
// target's own.
void PDPageCopyRepointRefs(InsertPagesContext* context);

// The calling thread's bead switch: on while threads are copied, so beads are copied too.
ASBool PDPageCopyBeadsOn();
void PDPageCopySetBeads(ASBool on);
