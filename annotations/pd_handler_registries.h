// The thread's annotation handler registry and action handler registry.
#pragma once

#include "support/core/as_containers.h"

struct PDAnnotHandlerRegistryRec {
  ASList* handlers;  // none registered yet
};
struct PDActionHandlerRegistryRec {
  ASList* handlers;
};

// New registries for the core record; End and Terminate unregister every handler and free the
// thread's registry (either may run first; the other then does nothing).
PDAnnotHandlerRegistryRec* PDAnnotHandlerRegistryNew();
void PDAnnotHandlerRegistryEnd();
void PDAnnotHandlerRegistryTerminate();
PDActionHandlerRegistryRec* PDActionHandlerRegistryNew();
void PDActionHandlerRegistryEnd();
void PDActionHandlerRegistryTerminate();

// ---- Annotation handler records ----
#include "cos/cos.h"
#include "support/core/as_fixed.h"
#include "support/notify/as_notify.h"

struct PDAnnotHandlerRec;
using PDAnnotHandler = PDAnnotHandlerRec*;
using PDAnnot = CosObj;

// Owned by whoever registers it; an optional member is read only when the size covers it.
struct PDAnnotHandlerRec {
  ASUns32 size;
  void* clientData;
  ASAtom (*GetType)(PDAnnotHandler handler);
  void* GetInfo;
  void* FreeInfo;
  void* MayCopyOut;
  void* MayCopyIn;
  void* MayPrint;
  void* TakesNumber;
  ASBool (*CanCopy)(PDAnnotHandler handler, PDPage page, PDAnnot annot);
  void* (*Copy)(PDAnnotHandler handler, PDPage page, PDAnnot annot);
  ASBool (*CanPaste)(PDAnnotHandler handler, PDPage page, const ASFixedPoint* center, void* data);
  PDAnnot (*Paste)(PDAnnotHandler handler, PDPage page, const ASFixedPoint* center, void* data);
  void (*FreeCopyData)(PDAnnotHandler handler, void* data);
  void (*Destroy)(PDAnnotHandler handler);
  void* reserved;
  void* GetAppearance;
};

// Adds the record to the thread's registry; null (nothing registered) for a null record or one
// without GetType.
void* PDRegisterAnnotHandler(PDAnnotHandler handler);
// The first registered record whose GetType answers the subtype, else null.
PDAnnotHandler PDAnnotHandlerFind(ASAtom subtype);
