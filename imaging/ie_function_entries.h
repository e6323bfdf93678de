// Imaging operations published in the library's function tables for clients outside it.
#pragma once

#include "cos/cos.h"
#include "support/core/as_atoms.h"
#include "support/core/as_functable.h"

// Drops the calling thread's cached resource of the object under the kind (entries cached for a
// running content machine stay); the first argument is never read. Raises nothing of its own.
void IEResCachePurgeObj(ASUns32 unread, CosObj obj, ASAtom kind);
// Evaluates the function the object describes (dictionary, stream or name) on in, filling out;
// its resource is built once and stays cached. Raises 0x2007003C for an object that is no usable
// function (out untouched) and for a failed evaluation (out not to be used).
void IEFunctionApply(CosObj obj, const float* in, float* out);

// Entries of the "PDModel" and "CoreTool" tables; null for other selectors.
ASFuncTableProc IEFunctionPDModelEntry(ASUns32 selector);
ASFuncTableProc IEResCacheCoreToolEntry(ASUns32 selector);
