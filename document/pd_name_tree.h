// Name trees (string keys under Names) and number trees (integer keys under Nums): lookup,
// insertion with node splitting, removal with collapse of empty nodes, enumeration, and the
// document's trees in the catalog's Names dictionary.
#pragma once

#include "document/pd_doc.h"

// Each tree is the handle of its root dictionary.
using PDNameTree = CosObj;
using PDNumTree = CosObj;

// The document model's per-thread state.
struct PDModelThreadState {
  // Whether the last tree insertion or removal changed the first or last key of its leaf.
  ASBool treeBoundary;
  // On while an insertion copies article threads: the page copy then copies beads too.
  ASBool copyBeads;
};
// Made on first use; freed when the thread stops.
PDModelThreadState* PDModelGetThreadState();

// Leaves split past 128 elements, intermediate nodes past 64 kids.
constexpr ASInt32 kPDTreeLeafMax = 128;
constexpr ASInt32 kPDTreeKidsMax = 64;

enum PDTreePutMode : ASInt32 { kPDTreeAdd = 1, kPDTreeReplace = 2 };
enum PDTreeRemoveMode : ASInt32 { kPDTreeRemoveIfPresent = 1, kPDTreeMustExist = 2 };

// Key and value are passed to the procedure in key order; returning false stops the walk.
using PDTreeEnumProc = ASBool (*)(CosObj key, CosObj value, void* clientData);

// ---- The engine both kinds share; the kind follows from the key (string or integer) ----
// Raises 0x40000003 for a bad mode, key kind, null value or a root that is not a dictionary;
// 0x40000001 for malformed nodes, a Kids cycle, and an existing key under kPDTreeAdd.
void PDTreePut(CosObj root, CosObj key, CosObj value, PDTreePutMode mode);
// True when a key was removed; kPDTreeMustExist raises 0x40000001 instead of answering false.
ASBool PDTreeRemove(CosObj root, CosObj key, PDTreeRemoveMode mode);
// Null value and false when absent or when the tree is damaged on the way down.
ASBool PDTreeGet(CosObj root, CosObj key, CosObj* value);
void PDTreeEnum(CosObj root, PDTreeEnumProc proc, void* clientData);

// ---- Name trees ----
PDNameTree PDNameTreeNew(PDDoc doc);
ASBool PDNameTreeIsValid(PDNameTree tree);
ASBool PDNameTreeEqual(PDNameTree a, PDNameTree b);
ASBool PDNameTreeGet(PDNameTree tree, const char* key, ASInt32 length, CosObj* value);
// Inserts or replaces, then tells the name-tree put notification.
void PDNameTreePut(PDNameTree tree, CosObj key, CosObj value);
// Tells the will-remove notification first; an absent key is no error.
void PDNameTreeRemove(PDNameTree tree, const char* key, ASInt32 length);
void PDNameTreeEnum(PDNameTree tree, PDTreeEnumProc proc, void* clientData);
// For callers that change trees themselves; a failing broadcast is ignored.
void PDNameTreeNotifyDidPut(PDNameTree tree, CosObj key, CosObj value);
void PDNameTreeNotifyEntryRemoved(PDNameTree tree, CosObj key);
// The value under the key, or null; a host-encoded key also finds a key stored as UTF-16.
CosObj PDNameTreeFindString(PDNameTree tree, const char* key, ASInt32 length);

// The catalog's Names entry under the atom (Dests, EmbeddedFiles, ...), or null.
PDNameTree PDDocGetNameTree(PDDoc doc, ASAtom name);
// As above, making Names and the entry when missing.
PDNameTree PDDocCreateNameTree(PDDoc doc, ASAtom name);
void PDDocRemoveNameTree(PDDoc doc, ASAtom name);

// ---- Number trees ----
PDNumTree PDNumTreeNew(PDDoc doc);
ASBool PDNumTreeIsValid(PDNumTree tree);
ASBool PDNumTreeEqual(PDNumTree a, PDNumTree b);
ASBool PDNumTreeGet(PDNumTree tree, ASInt32 key, CosObj* value);
void PDNumTreePut(PDNumTree tree, ASInt32 key, CosObj value);
// Tells the entry-removed notification whether or not the key was there.
void PDNumTreeRemove(PDNumTree tree, ASInt32 key);
void PDNumTreeEnum(PDNumTree tree, PDTreeEnumProc proc, void* clientData);
