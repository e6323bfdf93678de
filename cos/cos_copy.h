// Building new objects out of existing ones: the copier (optionally following indirect
// references), the graph transform driven by client procedures, the direct-tree copy, and the
// stack of handles the transform and other walkers run on. Neither walker recurses, so graphs of
// any depth and with cycles are copied on the heap.
#pragma once

#include <deque>

#include "cos/cos_private.h"

// Copies obj into target with everything it holds directly; with copyIndirect also what it
// reaches through references (each object once). Without it, references below the root stay the
// same handle within one document and become null in another. Direct numbers, booleans, names
// and nulls are answered as they are.
CosObj CosObjCopy(CosObj obj, CosDoc target, ASBool copyIndirect);

// A new number, boolean or string in target with src's value (a string's bytes, without its
// written form); null for any other kind.
CosObj CosNewValueLike(CosObj src, CosDoc target, ASUns16 indirect);

// Decisions of a transform's childProc about an indirect child.
enum : ASInt32 {
  kCosTransformDrop = 0,        // the child becomes null
  kCosTransformRebuild = 1,     // any value other than 0, 2 and 3 acts the same
  kCosTransformReplaceFix = 2,  // use the replacement and call fixupProc for this reference
  kCosTransformReplace = 3,     // use the replacement
};

// The key is the entry's name for a dictionary parent, null otherwise; the index counts the
// parent's entries in enumeration order from 0.
struct CosObjTransformProcs {
  ASInt32 (*childProc)(void* clientData, CosObj child, CosObj parent, CosObj key, ASInt32 index,
                       CosDoc target, CosObj* replacement);
  ASBool (*createdProc)(void* clientData, CosObj oldObj, CosObj newObj);
  ASBool (*fixupProc)(void* clientData, CosObj newParent, CosObj oldParent, CosObj key,
                      ASInt32 index);
};

// Rebuilds the graph reachable from root in target, children before parents; procs may be null.
// Objects made before an error stay in target.
CosObj CosObjTransformGraph(CosObj root, CosDoc target, const CosObjTransformProcs* procs,
                            void* clientData);
// The transform that drops every indirect reference below the root.
CosObj CosObjCopyDirectTree(CosObj obj, CosDoc target);

// A stack of handles; the back of the queue is the top.
struct _t_CosStack : public ASAlloc {
  ~_t_CosStack() override;
  std::deque<CosObj, CosAllocator<CosObj>> items;
};
using CosStack = _t_CosStack*;

CosStack CosStackNew();
void CosStackPush(CosStack stack, CosObj obj);
// Both raise 0x2002001A on an empty stack.
CosObj CosStackPop(CosStack stack);
CosObj CosStackTop(CosStack stack);
// The handle n places below the top (0 is the top); null when n is not below the count.
CosObj CosStackPeek(CosStack stack, ASUns32 n);
ASUns32 CosStackCount(CosStack stack);
void CosStackDestroy(CosStack stack);
