// The content reader: a content stream, or an array of them, read into the elements of an
// editable content, in one call (full mode) or a few elements per call (incremental mode).
#pragma once

#include "cos/cos.h"

using PDEContent = struct _t_PDEContent*;
struct _t_PDEState;

// Parse flags: marked-content and unknown operators are consumed without effect.
enum : ASUns32 { kPEContRdSkipMarkedContent = 0x1 };

// A new reader state over the contents (a stream or an array of streams; anything else reads as
// empty) with the resources (may be null). The caller runs it and destroys it.
_t_PDEState* PDEContentParseStream(PDEContent content, CosObj contents, CosObj resources,
                                   ASUns32 flags, ASUns16 incremental);
// Reads until the contents end (true) or, in incremental mode, until the content holds an element
// (false). A raise destroys the state first, so the caller must not destroy it again.
ASBool PEContRdRun(_t_PDEState* state);
// Null is ignored.
void PEContRdDestroy(_t_PDEState* state);
