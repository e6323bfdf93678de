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

// ---- Context operations ----
// Every write is bracketed by the context notifications 107 and 108 (unless the context's
// notifications are off); an error inside reaches 108 and is raised again.
PDOCContext PDOCContextNew(ASInt32 kind, PDOCContext other, PDOCConfig config, _t_PDDoc* doc);
PDOCContext PDOCContextNewCopy(PDOCContext context);
PDOCContext PDDocNewOCContextFromConfig(_t_PDDoc* doc);
// Borrowed: the document's default configuration.
PDOCConfig PDDocGetOCConfig(_t_PDDoc* doc);
void PDOCContextInit(PDOCContext context, ASInt32 kind, PDOCContext other, PDOCConfig config);
void PDOCContextAddRef(PDOCContext context);
_t_PDDoc* PDOCContextGetDoc(PDOCContext context);
ASBool PDOCGGetCurrentState(PDOCG ocg, PDOCContext context);
void PDOCGSetCurrentState(PDOCG ocg, PDOCContext context, ASBool state);
void PDOCContextGetOCGStates(PDOCContext context, PDOCG* groups, ASBool* states);
void PDOCContextSetOCGStates(PDOCContext context, PDOCG* groups, const ASBool* states);
void PDOCContextToggleOCGStates(PDOCContext context, PDOCG* groups);
void PDOCContextSetDrawMode(PDOCContext context, ASUns8 mode);
ASUns8 PDOCContextGetDrawMode(PDOCContext context);
void PDOCContextSetDrawNonOC(PDOCContext context, ASBool flag);
ASBool PDOCContextGetDrawNonOC(PDOCContext context);
void PDOCContextSetIntents(PDOCContext context, const ASAtom* intents);
ASAtom* PDOCContextGetIntents(PDOCContext context);  // caller frees
void PDOCContextSetOCGViewOverride(PDOCContext context, PDOCG ocg, ASBool flag);
ASBool PDOCContextGetOCGViewOverride(PDOCContext context, PDOCG ocg, ASAtom event);
void PDOCContextClearViewOverrides(PDOCContext context);
ASBool PDOCContextTestFlags(PDOCContext context, ASUns32 bits);
void PDOCContextSetFlags(PDOCContext context, ASUns32 bits, ASBool on);
ASUns32 PDOCContextGetChangeCount(PDOCContext context);
ASBool PDOCContextChangeCountChanged(PDOCContext context, ASUns32* kept);
ASUns32 PDOCContextGetSerial(PDOCContext context);
void PDOCContextPushOCMD(PDOCContext context, PDOCMD ocmd);
void PDOCContextPopOCMD(PDOCContext context);
void PDOCContextResetOCStack(PDOCContext context);
ASInt32 PDOCContextGetOCDepth(PDOCContext context);
ASBool PDOCContextIsDrawing(PDOCContext context);
void PDOCContextStartVisCache(PDOCContext context);
ASUns32 PDOCContextGetVisCacheIndex(PDOCContext context);
void PDOCContextSaveVisCacheForPage(PDOCContext context, _t_PDPage* page);
// Whether the node of the page's visibility cache and its ancestors are visible in the context;
// the cache is the one kept for the page, else built by walking the page.
ASBool PDOCContextVisCacheIsVisible(_t_PDPage* page, PDOCContext context, ASUns32 node);
// The node of the page's kept visibility cache with the sections the context is in now; a walk
// numbers them in a cache of its own, whose numbers need not be the kept cache's. 0 outside
// optional sections, without a cache of the context's, or when the page's cache is not the one
// kept.
ASUns32 PDOCContextGetPageVisNode(PDOCContext context, _t_PDPage* page);
// Drops a document's kept visibility cache when pages at or before its page changed.
void OCDocPagesChangedProc(_t_PDDoc* doc, ASInt32 kind, ASInt32 firstPage, ASInt32 lastPage,
                           ASErrorCode error, void* clientData);
// Raises 0x40030028 when the document refuses changes to optional content (and, with the
// annotation flag, to annotations), unless its checks are suspended.
void PDOCCheckModifyPerm(_t_PDDoc* doc, ASBool annotations);
// Brackets a change of the document's groups or configurations with notifications 109 and 110;
// body answers the object the did-notification carries. A change of a group's entry in a
// configuration nests kind 7 (configuration) inside kind 1 (group).
template <class Body>
void OCDocChange(_t_PDDoc* doc, ASInt32 kind, void* willObject, Body&& body);
template <class Body>
void OCDocChangeGroupInConfig(_t_PDDoc* doc, PDOCG ocg, PDOCConfig config, Body&& body);

// ---- Visibility tests ----
// The OC entry of a dictionary's OC key, or null.
PDOCMD PDOCDictGetOCMD(CosObj dict);
// True for a null record.
ASBool PDOCMDIsCurrentlyVisible(PDOCMD ocmd, PDOCContext context);
// Whether an annotation with an OC entry is drawn: by the drawing mode, else the entry's
// visibility; the open sections play no part.
ASBool PDAnnotIsOCVisible(CosObj annot, PDOCContext context);
// The OC entry of a form XObject's dictionary (Type absent or XObject, Subtype Form), or null.
PDOCMD PDXObjectFormGetOCMD(CosObj dict);
// True for a null or empty list, else when every entry of the null-terminated list is visible.
ASBool PDOCMDsAreCurrentlyVisible(PDOCMD* list, PDOCContext context);
// Whether an XObject (or anything with an OC entry) would be drawn at the context's current
// depth: its entry combined with the open sections, then the drawing mode.
ASBool PDOCContextXObjectIsVisible(PDOCContext context, CosObj dict);
// True when the entry has VE, or some configuration of its document hides it.
ASBool PDOCMDMayBeHidden(PDOCMD ocmd);
ASBool PDDocOCHasUnlockedOrder(_t_PDDoc* doc);
// Sets group states of the context so that every entry of the list is visible, with one state
// change; false (states unchanged) when no assignment works, or when more than
// kOCMaxRepeatedGroups groups occur more than once. The drawing mode becomes 0 and content
// without optional content is drawn, whatever the answer.
constexpr ASInt32 kOCMaxRepeatedGroups = 20;
ASBool PDOCMDsMakeContentVisible(PDOCMD* list, PDOCContext context);
// The same for the entries of a node of the page's visibility cache and its ancestors.
ASBool PDPageMakeVisCacheNodeVisible(_t_PDPage* page, PDOCContext context, ASUns32 node);
// Whether the entries of the node and its ancestors are all visible in the context, whatever its
// drawing mode.
ASBool PDOCContextIsMembershipVisible(_t_PDPage* page, PDOCContext context, ASUns32 node);

// ---- Automatic state from usage ----
PDOCG* PDOCConfigComputeAutoState(PDOCContext context, PDOCConfig config, ASAtom event);
PDOCG* PDOCContextFindAutoStateChanges(PDOCContext context, PDOCConfig config, ASAtom event);
ASBool PDOCContextApplyAutoState(PDOCContext context, PDOCConfig config, ASAtom event);
PDOCContext PDOCContextNewWithAutoState(PDOCContext context, PDOCConfig config, ASAtom event);
ASBool OCAutoStateEnabled();

// ---- Module start and end, per thread ----
void OCModuleInit();
void OCModuleTerminate();

#include "support/notify/as_notify.h"
template <class Body>
void OCDocChange(_t_PDDoc* doc, ASInt32 kind, void* willObject, Body&& body) {
  Notify_OCGWillChange(doc, kind, willObject);
  void* didObject = nullptr;
  const ASErrorCode code = ASCatchToCode([&] { didObject = body(); });
  Notify_OCGDidChange(doc, kind, code ? nullptr : didObject, code);
  if (code) ASRaise(code);
}
template <class Body>
void OCDocChangeGroupInConfig(_t_PDDoc* doc, PDOCG ocg, PDOCConfig config, Body&& body) {
  OCDocChange(doc, 1, ocg, [&]() -> void* {
    OCDocChange(doc, 7, config, [&]() -> void* {
      body();
      return config;
    });
    return ocg;
  });
}
