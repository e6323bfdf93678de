// Outline items (bookmarks): the root, navigation, insertion, unlinking and destruction with the
// signed Count bookkeeping, new titled items, grafted subtrees, title search; and the attributes
// an item shows (title, colour, style flags) and its target (a destination or an action).
#pragma once

#include "document/pd_doc.h"
#include "document/pd_utils.h"

// An outline item, or the outline root; the null object means no item.
using PDBookmark = CosObj;

constexpr ASErrorCode kPDErrBadBookmark = 0x20030037;
constexpr ASErrorCode kPDErrBookmarks = 0x20030017;

// ---- Tree ----
// Made (and stored in the catalog) when missing; making it leaves the document unmodified.
PDBookmark PDDocGetBookmarkRoot(PDDoc doc);
ASBool PDBookmarkIsValid(PDBookmark item);
PDBookmark PDBookmarkFromCosObj(CosObj obj);  // null unless valid
CosObj PDBookmarkGetCosObj(PDBookmark item);  // raises 0x20030037 unless valid
ASBool PDBookmarkEqual(PDBookmark a, PDBookmark b);
PDBookmark PDBookmarkGetParent(PDBookmark item);
PDBookmark PDBookmarkGetFirstChild(PDBookmark item);
PDBookmark PDBookmarkGetLastChild(PDBookmark item);
PDBookmark PDBookmarkGetNext(PDBookmark item);
PDBookmark PDBookmarkGetPrev(PDBookmark item);
ASBool PDBookmarkHasChildren(PDBookmark item);
// 0 for the root and its children, 1 for grandchildren, ...
ASInt32 PDBookmarkGetIndent(PDBookmark item);
// The open count: max(Count, 0).
ASInt32 PDBookmarkGetCount(PDBookmark item);
ASBool PDBookmarkIsOpen(PDBookmark item);
void PDBookmarkSetOpen(PDBookmark item, ASBool open);
void PDBookmarkAddPrev(PDBookmark item, PDBookmark newItem);
void PDBookmarkAddNext(PDBookmark item, PDBookmark newItem);
void PDBookmarkAddChild(PDBookmark parent, PDBookmark newItem);
void PDBookmarkUnlink(PDBookmark item);
// Raises 0x20030017 after the walk when the subtree loops back on itself.
void PDBookmarkDestroy(PDBookmark item);
// The title is NUL-terminated, or UTF-16 with its byte-order mark ended by a zero unit.
PDBookmark PDBookmarkAddNewSibling(PDBookmark item, const char* title);
PDBookmark PDBookmarkAddNewChild(PDBookmark item, const char* title);
void PDBookmarkAddSubtree(PDBookmark parent, PDBookmark subtree, const char* title);
// depth -1: unlimited; 0: the item only.
PDBookmark PDBookmarkFindByTitle(PDBookmark item, const char* title, ASInt32 length,
                                 ASInt32 depth);

// ---- Attributes ----
// Bytes of the title; with a buffer, what was copied (a UTF-16 title comes back big-endian).
ASInt32 PDBookmarkGetTitle(PDBookmark item, char* buffer, ASInt32 size);
void PDBookmarkSetTitle(PDBookmark item, const char* title, ASInt32 length);
ASBool PDBookmarkGetColor(PDBookmark item, PDColorValue color);
void PDBookmarkSetColor(PDBookmark item, PDColorValue color);
ASInt32 PDBookmarkGetFlags(PDBookmark item);
void PDBookmarkSetFlags(PDBookmark item, ASInt32 flags);
// Dest when present, else A, else the null object.
CosObj PDBookmarkGetAction(PDBookmark item);
void PDBookmarkSetAction(PDBookmark item, CosObj target);
void PDBookmarkRemoveAction(PDBookmark item);
// A dictionary becomes A, a name, string or array Dest, null removes both; numbers and
// booleans (and streams) raise 0x2003002E.
void PDDictSetActionOrDest(CosObj dict, CosObj target);
// The reading rule for any dictionary carrying the pair: Dest first, then A.
CosObj PDDictGetDestOrAction(CosObj dict);

// ---- The names other pieces call the Dest-or-A rules by ----
CosObj PDBookmarkGetDest(PDBookmark item);
void PDBookmarkSetDest(PDBookmark item, CosObj target);
void PDAnnotSetDestOrAction(CosObj annot, CosObj target);
void PDAnnotRemoveDestAndAction(CosObj annot);
