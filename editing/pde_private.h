// The editing layer's per-thread state (ASThreadContext::editLayer), shared by its sources.
#pragma once

#include <unordered_set>

#include "cos/cos_private.h"  // CosAllocator: standard containers over the thread tier
#include "editing/pde_object.h"
#include "support/core/as_functable.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

struct _t_PDDoc;
struct ASHashTable;
struct PDEObjectList;

// Objects made on this thread and not yet freed. Validity asks this set before the header is
// read, so a stale pointer is refused without touching freed memory.
using PDELiveSet = std::unordered_set<const void*, std::hash<const void*>,
                                      std::equal_to<const void*>, CosAllocator<const void*>>;

struct EditLayerThreadState {
  // Started by PDEInit, ended by PDETerm; the property outlives both.
  ASBool started;
  ASBool docProcsCounted;  // this thread counts among those the document hooks serve
  ASUns16 optimizeForSpeed;
  // 37 slots, one per type code.
  const PDETypeMethodTable** typeMethods;
  PDELiveSet* live;
  // Document registry: Cos document -> record; the list of objects without a document.
  ASHashTable* registry;
  ASInt32 recordCount;
  PDEObjectList* noDocList;
  // Shared blocks and the probe of the lookup in progress.
  ASHashTable* sharedBlocks;
  ASInt32 blockCount;
  const void* probe;
  ASUns32 probeLength;
  // Scratch document.
  _t_PDDoc* scratchDoc;
  CosDoc scratchCosDoc;
  ASBool releasingScratch;
  // 4,096 bytes handed out zero-filled, to write zeros into spilled buffers.
  ASUns8* zeroBlock;
  // While a content write runs: source stream key -> copied stream, so one write copies each
  // stream once. Null outside writes.
  ASHashTable* writeStreamMap;
  ASInt32 writeDepth;
  // Composite levels of the copies in progress, nested copies included.
  ASInt32 copyDepth;
  // Colour: the DeviceGray, DeviceRGB and DeviceCMYK spaces (one reference each, null until
  // asked for); the colour engine's working RGB profile and CMYK-to-RGB transform (0 until first
  // used) and the word kept with them.
  PDEObject deviceSpaces[3];
  ASUns32 workingRGBProfile;
  ASUns32 cmykToRGBTransform;
  ASUns32 colourReserved;
  // The layer's function-table servers ("PDFEditRead", "PDFEditWrite", "PDFEditPrivate",
  // "PDSysFont") and this thread's first and second table of each (null until asked for).
  ASFuncTableServer tableServers[4];
  ASFuncTable tables[4][2];
  // The time value of the last subset tag made on the thread, so that none repeats.
  ASUns32 lastSubsetTime;
  ASBool subsetTimeUsed;
};

// The thread's state, or null before the first start on the thread.
EditLayerThreadState* PDEState();
// As above, made when missing.
EditLayerThreadState* PDEStateEnsure();
// The state of a started layer; raises 0x40000001 when the layer is not started on this thread.
EditLayerThreadState& PDEStartedState();

// Live-object bookkeeping of PDENewObject and PDEObjectFree.
void PDELiveAdd(EditLayerThreadState& state, const void* object);
void PDELiveRemove(EditLayerThreadState& state, const void* object);

// Starts and ends of the layer's later capabilities, in the order the layer runs them.
void PDFEditReadServerNew();
void PDFEditWriteServerNew();
void PDFEditPrivateServerNew();
void PDFEditServersDestroy();
void PDEColorSpaceInit();
void PDEColorSpaceTerm();
void PDESysFontInit();
void PDESysFontTerm();
void PDEFontInit();
void PDEFontTerm();
