// Optional-content contexts: the state of every group, the intents served, the drawing mode, the
// stack of open optional sections and the per-drawing visibility cache.
#pragma once

#include "optional-content/pd_oc_records.h"
#include "support/core/as_types.h"

using PDOCContext = _t_PDOCContext*;

struct OCGStateRec {
  ASUns16 state;         // 1 on
  ASUns16 viewOverride;  // left alone by automatic state for the View event
};

struct OCStackRecord {
  ASUns16 visibility;
  ASUns16 draw;
  _t_PDOCMD* ocmd;
  ASUns32 node;
};

struct OCVisCacheEntry {
  ASUns32 memoContext;
  ASUns32 memoCount;
  ASUns16 visible;
  ASInt32 parent;
  ASInt32 firstChild;
  ASInt32 nextSibling;
  ASInt32 depth;
  _t_PDOCMD* ocmd;
};

// The tree of nested sections met while one page is drawn; node 0 is the root.
class OCVisCache : public LarkStdBase {
 public:
  OCVisCache();
  ~OCVisCache() override;
  ASUns32 FindOrAddChild(ASUns32 parent, _t_PDOCMD* ocmd);
  // Node 0 for an index out of range.
  OCVisCacheEntry* GetEntry(ASUns32 index) const;
  // New array from the node up to the root (whose null ends it); the caller frees it.
  _t_PDOCMD** GetOCMDPath(ASUns32 node) const;
  ASUns16 IsVisible(_t_PDOCContext* context, ASUns32 node);
  ASUns32 Count() const { return static_cast<ASUns32>(entries.size()); }

 private:
  OCVectorOf<OCVisCacheEntry*> entries;
};

struct _t_PDOCContext : public LarkStdBase {
  _t_PDOCContext(_t_PDDoc* doc, ASBool documentContext);
  ~_t_PDOCContext() override;

  ASInt32 refCount = 1;
  OCVectorOf<OCGStateRec> states;
  ASInt32 onCount = 0;
  _t_PDDoc* doc;
  ASUns16 isDocContext;
  ASUns32 syncedSerial = 0;
  CachedIntent intents;
  ASUns16 drawNonOC = 1;
  ASUns8 drawMode = 0;  // 0 by visibility, 1 all optional content, 2 none
  ASUns16 baseDraw = 1;
  ASInt32 depth = 0;
  ASInt32 ocmdSections = 0;
  OCListOf<OCStackRecord> stack;  // newest first
  ASUns16 currentDraw = 1;        // what the content machine reads at every painting operator
  ASUns16 currentVisibility = 1;
  ASUns32 currentNode = 0;
  OCVisCache* visCache = nullptr;
  ASUns8 initMode = 0;
  _t_PDOCConfig* initConfig = nullptr;
  ASUns32 serial = 0;
  ASUns32 changeCount = 0;
  ASUns16 suppressNotify = 0;
  ASUns32 clientFlags = 0;

  OCProperties* Properties() const;
  void Sync();
  void Init(ASInt32 mode, _t_PDOCContext* other, _t_PDOCConfig* config);
  void CopyFrom(_t_PDOCContext* other);
  void InitFromConfig(_t_PDOCConfig* config);
  ASUns16 GetOCGState(const _t_PDOCG* ocg) const;
  void SetOCGState(const _t_PDOCG* ocg, ASUns16 state);
  ASBool GetViewOverride(const _t_PDOCG* ocg, ASAtom event);
  void SetViewOverride(const _t_PDOCG* ocg);
  void ClearViewOverride(const _t_PDOCG* ocg);
  void ClearViewOverrides();
  void SetIntents(const ASAtom* list);
  ASAtom* GetIntents() const;  // caller frees
  void StoreDrawNonOC(ASUns16 flag);
  void StoreDrawMode(ASUns8 mode);
  ASUns16 GetDrawNonOC() const { return drawNonOC; }
  ASUns8 GetDrawMode() const { return drawMode; }
  ASUns32 GetSerial() const { return serial; }
  ASUns32 GetChangeCount() const { return changeCount; }
  void BumpChangeCount() { ++changeCount; }

  void PushOCMD(_t_PDOCMD* ocmd);
  void PopOCMD();
  void ResetStack();
  _t_PDOCMD** GetOCMDStack() const;  // caller frees
  void ApplyOCMD(_t_PDOCMD* ocmd, ASUns16* visibility, ASUns16* draw);
  ASUns16 WouldDraw(_t_PDOCMD* ocmd);

  void EnsureVisCache();
  OCVisCache* TakeVisCache();
};

// (valid, value) of a visibility expression under a context; an invalid one makes its entry
// visible. An array met again inside itself is an invalid operand.
struct OCVEResult {
  ASBool valid;
  ASUns16 value;
};
OCVEResult OCVEEvaluate(CosObj expression, const _t_PDOCContext* context);
void OCVECollectOCGs(CosObj expression, OCGSet* set);

// ---- Operations of the drawing code ----
// The index of the context's current node in its visibility cache; 0 without a cache.
ASUns32 PDOCContextGetVisNode(PDOCContext context);
// Borrowed: the document's own context, made with its optional-content record.
PDOCContext PDDocGetOCContext(_t_PDDoc* doc);
// Every group on, all optional content drawn; one reference.
PDOCContext PDDocNewOCContextShowAll(_t_PDDoc* doc);
// A copy of the context's states, intents and modes, with one reference.
PDOCContext PDOCContextCopy(PDOCContext context);
// Drops a reference; the last deletes the context. The document's own context is left alone.
void PDOCContextRelease(PDOCContext context);
// Open sections.
ASInt32 PDOCContextGetStamp(PDOCContext context);
// Push opens a section governed by the membership CosObj pointed at (null: a section that changes
// nothing). Both raise 0x40030067 on a document's own context; an empty pop does nothing.
void PDOCContextPush(PDOCContext context, void* membership);
void PDOCContextPop(PDOCContext context);
// Whether content in a section of that membership would be drawn now; without one, whether the
// current point is drawn.
ASBool PDOCContextIsVisible(PDOCContext context, void* membership);
ASBool PDOCContextHasOption(PDOCContext context, ASUns32 bits);
