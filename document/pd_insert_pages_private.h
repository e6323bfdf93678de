// The document-level merges an insertion runs after its page copy: outlines, article threads,
// Info entries, named destinations and logical structure. Each works on the insertion's record.
#pragma once

#include "document/pd_insert_pages.h"

// The source's outline tree under a new item of the target's outline root (or as the target's
// tree when it has none); sets context->outlineItem when it makes that item.
void PDInsertCopyOutlines(InsertPagesContext* context, PDDoc source);
// The source's article threads whose beads sit on copied pages; sets context->threadsArray
// when it makes the target's Threads array.
void PDInsertCopyThreads(InsertPagesContext* context, PDDoc source);
// The source's named destinations merged into the target's; the renaming record, or null.
DestRenameRecord* PDInsertMergeDests(InsertPagesContext* context, PDDoc source);
// The Info entries that describe the document, into a target that had no pages.
void PDInsertCopyInfo(PDDoc target, PDDoc source);
// Logical structure of the copied pages.
// SE entries of the copied outline items, pointed at the copied structure elements.
void PDInsertFixOutlineSE(InsertPagesContext* context);
// Destinations that name renamed named destinations get the new names.
void PDInsertRepointDests(InsertPagesContext* context);
// Frees the renaming record and both strings of every entry; null is accepted.
void PDInsertDestRenamesDestroy(DestRenameRecord* record);
