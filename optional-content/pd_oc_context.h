// Optional-content contexts as other layers query them.
#pragma once

#include "support/core/as_types.h"

struct _t_PDOCContext;
using PDOCContext = _t_PDOCContext*;

// The index of the context's current node in its visibility cache, after bringing the context up
// to date with its document; 0 when no optional-content marked content is open or there is no
// cache yet.
ASUns32 PDOCContextGetVisNode(PDOCContext context);

// ---- The least context the content machine needs: every membership visible ----
struct _t_PDDoc;
// The record; the machine reads the visibility word directly.
struct _t_PDOCContext {
  _t_PDDoc* doc;
  ASUns16 visibility;   // current visibility, kept by push and pop
  ASUns32 options;      // option bits (0x1 asked by the machine)
  ASInt32 stackCount;   // entries pushed and not popped
  ASUns16 documentOwn;  // the document's own context: never released, never pushed
  ASInt32 refCount;
  ASInt32 drawingMode;
};
constexpr ASUns32 kPDOCErrDocumentContext = 0x40030067;
// Borrowed: the document's own context, made on first request and freed with the document.
PDOCContext PDDocGetOCContext(_t_PDDoc* doc);
PDOCContext PDDocNewOCContextShowAll(_t_PDDoc* doc);
// A private copy (drawing mode 2) with one reference.
PDOCContext PDOCContextCopy(PDOCContext context);
// Drops a reference; the last frees a copy. The document's own context is left alone.
void PDOCContextRelease(PDOCContext context);
ASInt32 PDOCContextGetStamp(PDOCContext context);
// Both raise 0x40030067 on a document's own context; an empty pop does nothing.
void PDOCContextPush(PDOCContext context, void* membership);
void PDOCContextPop(PDOCContext context);
ASBool PDOCContextIsVisible(PDOCContext context, void* membership);
ASBool PDOCContextHasOption(PDOCContext context, ASUns32 bits);
